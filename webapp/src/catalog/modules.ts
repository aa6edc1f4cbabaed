// Which modules and templates a person is shown, from the node's module state.
import type { Module, ModuleState } from '../api/modules';

// Templates no module claims belong to this one.
export const CUSTOM_MODULE = 'custom';

// The module a template belongs to: the last one in registry order that lists it, as the node
// decides it, or the catch-all module.
export function moduleOfTemplate(catalog: readonly Module[], templateId: string): string {
  let owner = CUSTOM_MODULE;
  for (const m of catalog) if (m.templateIds.includes(templateId)) owner = m.id;
  return owner;
}

// Whether the person has the template's module installed.
export function templateShown(state: ModuleState, templateId: string): boolean {
  return state.installed.includes(moduleOfTemplate(state.catalog, templateId));
}

// The installed list with one module added or taken away, in registry order; core modules
// cannot be taken away.
export function withModule(state: ModuleState, id: string, on: boolean): string[] {
  const chosen = new Set(state.installed);
  if (on) chosen.add(id);
  else chosen.delete(id);
  return state.catalog.filter((m) => m.core || chosen.has(m.id)).map((m) => m.id);
}

// The modules that get a page of their own in the sidebar: installed, and not the catch-all.
export function moduleLinks(state: ModuleState): Module[] {
  const installed = new Set(state.installed);
  return state.catalog.filter((m) => !m.core && installed.has(m.id));
}

// The templates that make up a module's page, in the order given.
export function templatesOf<T extends { id: string }>(
  state: ModuleState,
  moduleId: string,
  templates: readonly T[],
): T[] {
  return templates.filter((tpl) => moduleOfTemplate(state.catalog, tpl.id) === moduleId);
}
