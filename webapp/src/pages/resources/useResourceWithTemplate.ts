import { useQuery, useQueryClient } from '@tanstack/react-query';
import { getResource, recentKey, resourcesKey } from '../../api/resources';
import { getTemplate, templatesKey } from '../../api/templates';

// A resource and the template it follows, as the detail and edit pages need them.
// `enabled` false stops asking for it (while it is being deleted).
export function useResourceWithTemplate(id: string, enabled = true) {
  const client = useQueryClient();
  const resource = useQuery({
    queryKey: [...resourcesKey, id],
    queryFn: async ({ signal }) => {
      const r = await getResource(id, { signal });
      // Reading it put it at the top of the recently opened, which publishes no change.
      void client.invalidateQueries({ queryKey: recentKey });
      return r;
    },
    enabled,
  });
  const templateId = resource.data?.templateId;
  const template = useQuery({
    queryKey: [...templatesKey, templateId],
    queryFn: ({ signal }) => getTemplate(templateId ?? '', { signal }),
    enabled: templateId !== undefined,
  });
  return { resource, template };
}
