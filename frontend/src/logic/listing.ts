import type { Category, ToolView } from '../types';

/** The text a tool is searched by: name, description, category and tags joined with nothing between. */
export function searchText(tool: ToolView): string {
  return (tool.Name + tool.Desc + tool.Category + (tool.Tags ?? []).join('')).toLowerCase();
}

// A tool's Category holds the category's ID in catalogs the client writes, while the sidebar works
// with names; a tool belongs to a category when its Category is either of the two.
const belongsTo = (tool: ToolView, category: Category) => tool.Category === category.Name || tool.Category === category.ID;

/**
 * Listed tools, in list order. A selected category (a Name) filters by text match just as the
 * search text does; the tools that belong to that category are listed as well.
 */
export function listTools(tools: ToolView[], category: string, search: string, categories: Category[] = []): ToolView[] {
  const filter = (category || search).trim().toLowerCase();
  if (!filter) return tools;
  const selected = category ? categories.find((c) => c.Name === category) : undefined;
  return tools.filter((t) => (selected !== undefined && belongsTo(t, selected)) || searchText(t).includes(filter));
}

/** Sidebar numbers by category name: the tools that belong to each category. */
export function categoryCounts(tools: ToolView[], categories: Category[]): Map<string, number> {
  const byKey = new Map<string, number>();
  for (const t of tools) byKey.set(t.Category, (byKey.get(t.Category) ?? 0) + 1);
  const counts = new Map<string, number>();
  for (const c of categories) {
    const n = (byKey.get(c.Name) ?? 0) + (c.ID !== c.Name ? byKey.get(c.ID) ?? 0 : 0);
    counts.set(c.Name, n);
  }
  return counts;
}

/** The name a tool's category is shown by: the category it belongs to, or the stored text itself. */
export function categoryName(value: string, categories: readonly Category[]): string {
  const found = categories.find((c) => c.ID === value) ?? categories.find((c) => c.Name === value);
  return found?.Name || value;
}
