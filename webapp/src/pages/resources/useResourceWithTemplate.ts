import { useQuery } from '@tanstack/react-query';
import { useOpenedResource } from '../../api/resources';
import { templateQueries } from '../../api/templates';

// A resource and the template it follows, as the detail and edit pages need them.
// `enabled` false stops asking for it (while it is being deleted).
export function useResourceWithTemplate(id: string, enabled = true) {
  const resource = useOpenedResource(id, enabled);
  const templateId = resource.data?.templateId;
  const template = useQuery({ ...templateQueries.detail(templateId ?? ''), enabled: templateId !== undefined });
  return { resource, template };
}
