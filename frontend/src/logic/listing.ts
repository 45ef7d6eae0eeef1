import type { Category, ToolView } from '../types';
import { buildSearchIndex, rankTools, searchText, type SearchIndex } from './search';

// A tool's Category holds the category's ID in catalogs the client writes, while the sidebar works
// with names; a tool belongs to a category when its Category is either of the two.
const belongsTo = (tool: ToolView, category: Category) => tool.Category === category.Name || tool.Category === category.ID;

/**
 * Listed tools. A selected category (a Name) lists, in list order, the tools that belong to it and
 * those whose text holds its name. Otherwise the search text lists the tools it matches, best
 * first (`rankTools`); `index` is the tool list's search index, made here when not given.
 */
export function listTools(
  tools: ToolView[],
  category: string,
  search: string,
  categories: Category[] = [],
  index?: SearchIndex,
): ToolView[] {
  if (category) {
    const filter = category.trim().toLowerCase();
    if (!filter) return tools;
    const selected = categories.find((c) => c.Name === category);
    return tools.filter((t) => (selected !== undefined && belongsTo(t, selected)) || searchText(t).includes(filter));
  }
  if (!search.trim()) return tools;
  return rankTools(index ?? buildSearchIndex(tools), search);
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
