// Ranked search over the tool list. Chinese names are mostly searched in pinyin, typed in full
// ("tupian"), as initials ("tpys") or a mix of both ("tupys"), so every name and tag is split into
// tokens (a Latin word or number, or one Chinese character with all its readings) once per tool
// list; a keystroke then only compares the query with those tokens.
import { polyphonic } from 'pinyin-pro';
import type { ToolView } from '../types';

/** How well a tool matches, best first; tools of one rank keep the list's order. */
const Rank = {
  ExactName: 0,
  NamePrefix: 1,
  /** The initials of the name's words from its first word ("tpys", "vsc"). */
  NameInitials: 2,
  /** A later word of the name starts with the query, or the initials from a later word do. */
  WordPrefix: 3,
  /** The name, from its start, typed in pinyin (in full, or some syllables in part). */
  NamePinyin: 4,
  /** The same from a later word. */
  WordPinyin: 5,
  /** The name holds the query elsewhere (inside a Latin word). */
  NameContains: 6,
  Tag: 7,
  Description: 8,
  /** The rest of what the filter has always matched: category, text across fields. */
  Other: 9,
} as const;
const RANKS = Rank.Other + 1;

/** The text a tool is searched by: name, description, category and tags joined with nothing between. */
export function searchText(tool: ToolView): string {
  return (tool.Name + tool.Desc + tool.Category + (tool.Tags ?? []).join('')).toLowerCase();
}

interface Token {
  /** Offset of the token in the field's lower-cased text. */
  at: number;
  /** What may be typed for it: a word as written, or a character itself and each of its readings. */
  spells: string[];
  /** The letters that stand for the token in initials: a word's first, the first of each reading. */
  initials: string;
  /** A Latin word may be typed in part only as the query's end; a reading may be cut anywhere. */
  cut: boolean;
}

interface Field {
  text: string;
  tokens: Token[];
  /** The first letter of every spell of every token: a query starting with none of them spells nothing here. */
  heads: string;
}

interface Entry {
  tool: ToolView;
  name: Field;
  nameTrimmed: string;
  tags: Field[];
  desc: string;
  other: string;
}

export interface SearchIndex {
  tools: readonly ToolView[];
  entries: Entry[];
  /** Every name and tag split once: a reload mostly brings the same texts again. */
  fields: Map<string, Field>;
}

const HAN = /\p{Script=Han}/u;
const WORD_CHAR = /[\p{L}\p{N}]/u;
const UPPER = /\p{Lu}/u;
const LOWER = /\p{Ll}/u;
const DIGIT = /\p{N}/u;
const PINYIN = /^[a-z]+$/;

// Character classes, with the plain ASCII ones answered without a regular expression.
const CharKind = { Other: 0, Lower: 1, Upper: 2, Digit: 3, Letter: 4, Han: 5 } as const;
type Kind = (typeof CharKind)[keyof typeof CharKind];

function kindOf(c: string): Kind {
  const code = c.charCodeAt(0);
  if (code < 128) {
    if (code >= 97 && code <= 122) return CharKind.Lower;
    if (code >= 65 && code <= 90) return CharKind.Upper;
    if (code >= 48 && code <= 57) return CharKind.Digit;
    return CharKind.Other;
  }
  if (HAN.test(c)) return CharKind.Han;
  if (!WORD_CHAR.test(c)) return CharKind.Other;
  if (DIGIT.test(c)) return CharKind.Digit;
  return LOWER.test(c) ? CharKind.Lower : UPPER.test(c) ? CharKind.Upper : CharKind.Letter;
}

// Readings of a character never change, so they are kept for the life of the page; a catalog
// change looks up only characters not seen before, all in one call to the library.
const readingCache = new Map<string, { spells: string[]; initials: string }>();

function lookUpReadings(texts: string[]) {
  const missing = new Set<string>();
  for (const text of texts) {
    for (const c of text) if (c.charCodeAt(0) >= 128 && !readingCache.has(c) && HAN.test(c)) missing.add(c);
  }
  if (!missing.size) return;
  const chars = [...missing];
  const found = polyphonic(chars.join(''), { toneType: 'none', type: 'array', v: true });
  chars.forEach((c, i) => {
    const spells = new Set<string>([c]);
    for (const r of found[i] ?? []) {
      const reading = r.toLowerCase();
      if (!PINYIN.test(reading)) continue;
      spells.add(reading);
      // "lv" is how input methods spell lü; "lu" is how many people type it.
      if (reading.includes('v')) spells.add(reading.replace(/v/g, 'u'));
    }
    const list = [...spells];
    readingCache.set(c, { spells: list, initials: [...new Set(list.slice(1).map((r) => r[0]))].join('') });
  });
}

function field(text: string): Field {
  let lower = '';
  const tokens: Token[] = [];
  let word: Token | null = null;
  let prev: Kind = CharKind.Other;
  for (const c of text) {
    const kind = kindOf(c);
    const l = kind === CharKind.Lower || kind === CharKind.Digit || kind === CharKind.Other ? c : c.toLowerCase();
    if (kind === CharKind.Han) {
      word = null;
      const r = readingCache.get(c) ?? { spells: [c], initials: '' };
      tokens.push({ at: lower.length, spells: r.spells, initials: r.initials, cut: true });
    } else if (kind === CharKind.Other) {
      word = null;
    } else {
      // A new word starts at a capital after a small letter ("PowerToys") and where letters and digits meet.
      if (word && ((prev === CharKind.Lower && kind === CharKind.Upper) || (prev === CharKind.Digit) !== (kind === CharKind.Digit))) word = null;
      if (word) {
        word.spells[0] += l;
      } else {
        word = { at: lower.length, spells: [l], initials: l, cut: false };
        tokens.push(word);
      }
    }
    lower += l;
    prev = kind;
  }
  let heads = '';
  for (const t of tokens) for (const sp of t.spells) if (!heads.includes(sp[0])) heads += sp[0];
  return { text: lower, tokens, heads };
}

/**
 * The index of a tool list: built when the list changes, read by every keystroke. The index of the
 * list before, when given, lends the texts both lists share.
 */
export function buildSearchIndex(tools: readonly ToolView[], previous?: SearchIndex): SearchIndex {
  const texts: string[] = [];
  for (const t of tools) texts.push(t.Name ?? '', ...(t.Tags ?? []));
  lookUpReadings(texts);
  const fields = new Map<string, Field>();
  const fieldOf = (text: string) => {
    let f = fields.get(text);
    if (!f) {
      f = previous?.fields.get(text) ?? field(text);
      fields.set(text, f);
    }
    return f;
  };
  const entries = tools.map((tool) => {
    const name = fieldOf(tool.Name ?? '');
    return {
      tool,
      name,
      nameTrimmed: name.text.trim(),
      tags: (tool.Tags ?? []).map(fieldOf),
      desc: (tool.Desc ?? '').toLowerCase(),
      other: searchText(tool),
    };
  });
  return { tools, entries, fields };
}

// The query's letters as initials, one token each, from token `from` on.
function initialsAt(tokens: Token[], q: string, from: number): boolean {
  if (from + q.length > tokens.length) return false;
  for (let j = 0; j < q.length; j++) if (!tokens[from + j].initials.includes(q[j])) return false;
  return true;
}

/** Longest query handled by the pinyin match: positions in it are bits of one number. */
const SPELL_MAX = 30;
const NONE = 0;
const FROM_START = 1;
const FROM_LATER = 2;

// The query spelled token by token: each token by one of its spells, a reading in full or its
// first letters, a word in full or by its initial, and the query may end inside a token. Answers
// whether a spelling starts at the first token, else whether one starts at a later token.
function spelled(tokens: Token[], q: string): number {
  const end = q.length;
  let fromStart = 1; // bit j: the first j letters of the query are spelled by the tokens so far
  let fromLater = 0;
  let later = false;
  for (let i = 0; i < tokens.length; i++) {
    if (i > 0) fromLater |= 1;
    if (!fromStart && !fromLater) return NONE;
    const { spells, cut } = tokens[i];
    let nextStart = 0;
    let nextLater = 0;
    for (let open = fromStart | fromLater; open; ) {
      const bit = open & -open;
      open ^= bit;
      const j = 31 - Math.clz32(bit);
      let reached = 0;
      for (const s of spells) {
        let k = 0;
        while (k < s.length && j + k < end && s.charCodeAt(k) === q.charCodeAt(j + k)) k++;
        if (k === 0) continue;
        if (j + k === end) {
          if (fromStart & bit) return FROM_START;
          later = true;
          continue;
        }
        if (cut) for (let m = 1; m <= k; m++) reached |= 1 << (j + m);
        else reached |= (1 << (j + 1)) | (k === s.length ? 1 << (j + k) : 0);
      }
      if (fromStart & bit) nextStart |= reached;
      if (fromLater & bit) nextLater |= reached;
    }
    fromStart = nextStart;
    fromLater = nextLater;
  }
  return later ? FROM_LATER : NONE;
}

// A word after the field's start begins with the query.
function wordPrefix(f: Field, q: string): boolean {
  for (const t of f.tokens) if (t.at > 0 && f.text.startsWith(q, t.at)) return true;
  return false;
}

function initialsLater(f: Field, q: string): boolean {
  for (let i = 1; i + q.length <= f.tokens.length; i++) if (initialsAt(f.tokens, q, i)) return true;
  return false;
}

function tagMatches(f: Field, q: string, p: string): boolean {
  if (f.text.includes(q)) return true;
  if (!p || !f.heads.includes(p[0])) return false;
  for (let i = 0; i < f.tokens.length; i++) if (initialsAt(f.tokens, p, i)) return true;
  return spelled(f.tokens, p) !== NONE;
}

/** The rank of one tool for a query (trimmed, lower case; `p` the same without blanks and apostrophes), or -1. */
function rankOf(e: Entry, q: string, p: string): number {
  const name = e.name;
  if (e.nameTrimmed === q) return Rank.ExactName;
  if (e.nameTrimmed.startsWith(q)) return Rank.NamePrefix;
  const tokens = name.tokens;
  const spells = p !== '' && name.heads.includes(p[0]);
  if (spells && initialsAt(tokens, p, 0)) return Rank.NameInitials;
  if (wordPrefix(name, q) || (spells && initialsLater(name, p))) return Rank.WordPrefix;
  const how = spells ? spelled(tokens, p) : NONE;
  if (how === FROM_START) return Rank.NamePinyin;
  if (how === FROM_LATER) return Rank.WordPinyin;
  if (name.text.includes(q)) return Rank.NameContains;
  for (const t of e.tags) if (tagMatches(t, q, p)) return Rank.Tag;
  if (e.desc.includes(q)) return Rank.Description;
  if (e.other.includes(q)) return Rank.Other;
  return -1;
}

/** The tools matching the search text, best first; an empty text lists every tool in order. */
export function rankTools(index: SearchIndex, search: string): ToolView[] {
  const q = search.trim().toLowerCase();
  if (!q) return [...index.tools];
  let p = q.replace(/[\s']+/g, '');
  if (p.length > SPELL_MAX) p = '';
  const ranks: ToolView[][] = Array.from({ length: RANKS }, () => []);
  for (const e of index.entries) {
    const r = rankOf(e, q, p);
    if (r >= 0) ranks[r].push(e.tool);
  }
  return ranks.flat();
}
