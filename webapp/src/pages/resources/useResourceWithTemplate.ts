import { useQuery } from '@tanstack/react-query';
import { getResource, resourcesKey } from '../../api/resources';
import { getTemplate, templatesKey } from '../../api/templates';

// A resource and the template it follows, as the detail and edit pages need them.
// `enabled` false stops asking for it (while it is being deleted).
export function useResourceWithTemplate(id: string, enabled = true) {
  const resource = useQuery({
    queryKey: [...resourcesKey, id],
    queryFn: ({ signal }) => getResource(id, { signal }),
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
