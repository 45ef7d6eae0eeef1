import type { ToolView } from '../types';

/** The text a tool is searched by: name, description, category and tags joined with nothing between. */
export function searchText(tool: ToolView): string {
  return (tool.Name + tool.Desc + tool.Category + (tool.Tags ?? []).join('')).toLowerCase();
}

/** Listed tools: a selected category filters by text match just as the search text does. */
export function listTools(tools: ToolView[], category: string, search: string): ToolView[] {
  const filter = (category || search).trim().toLowerCase();
  if (!filter) return tools;
  return tools.filter((t) => searchText(t).includes(filter));
}

/** Sidebar numbers: tools whose category is exactly the name. */
export function categoryCounts(tools: ToolView[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const t of tools) counts.set(t.Category, (counts.get(t.Category) ?? 0) + 1);
  return counts;
}
