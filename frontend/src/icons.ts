// The page's 48 icon names drawn with Lucide's line icons (24-unit grid, round caps and joins).
// Each Lucide icon is its own module holding its shapes as data, so only these 48 are bundled; the
// component supplies the frame, size and stroke width.
import {
  Bell, Box, Bug, Calendar, Camera, ChartColumn, Check, Clock, Cloud, Code, Cpu, Database, Download,
  EighthNotes, File, Folder, Globe, Image, Key, Layers, LayoutGrid, Link, Lock, LogOut, Mail, Map,
  MonitorSmartphone, Moon, Package, Pause, Pen, Play, Plus, RefreshCw, Search, Settings, Shield,
  SquarePen, Star, Sun, Tag, Terminal, Trash, Type, Video, Wifi, X, Zap,
  type IconNode,
} from 'lucide';

const SOURCES: Record<string, IconNode> = {
  box: Box,
  grid: LayoutGrid,
  image: Image,
  file: File,
  code: Code,
  net: Globe,
  text: Type,
  download: Download,
  settings: Settings,
  shield: Shield,
  search: Search,
  play: Play,
  close: X,
  folder: Folder,
  trash: Trash,
  refresh: RefreshCw,
  pause: Pause,
  check: Check,
  plus: Plus,
  pen: Pen,
  bell: Bell,
  sun: Sun,
  moon: Moon,
  lock: Lock,
  tag: Tag,
  exit: LogOut,
  edit: SquarePen,
  star: Star,
  link: Link,
  device: MonitorSmartphone,
  cloud: Cloud,
  layers: Layers,
  package: Package,
  camera: Camera,
  clock: Clock,
  terminal: Terminal,
  cpu: Cpu,
  database: Database,
  chart: ChartColumn,
  bug: Bug,
  wifi: Wifi,
  key: Key,
  video: Video,
  music: EighthNotes,
  zap: Zap,
  map: Map,
  calendar: Calendar,
  mail: Mail,
};

export const ICON_NAMES = Object.keys(SOURCES);

/** One shape of an icon: element name and attributes. */
export type Shape = [tag: string, attrs: Record<string, string | number>];

const byName = new globalThis.Map<string, Shape[]>(Object.entries(SOURCES) as [string, Shape[]][]);

/** The shapes for a name; names outside the set draw "box". */
export function iconShapes(name: string | null | undefined): Shape[] {
  return byName.get(name ?? '') ?? byName.get('box')!;
}

/** "play" is the one filled icon. */
export const isFilledIcon = (name: string | null | undefined) => name === 'play';

/** Tile backgrounds by IconColor; empty or "none" is a transparent tile, unknown names are blue. */
export const ICON_COLORS: Record<string, string> = {
  blue: '#3B74D6',
  teal: '#17876B',
  purple: '#6A5FCC',
  amber: '#B07C16',
  gray: '#5A6068',
  pink: '#B84E74',
  coral: '#C2572F',
  green: '#4F8A22',
};

// Looked up as the table's own keys only: a catalog's "constructor" or "__proto__" is just an
// unknown name, not something every object inherits.
export function tileColor(iconColor: string | null | undefined): string | null {
  if (!iconColor || iconColor === 'none') return null;
  return Object.prototype.hasOwnProperty.call(ICON_COLORS, iconColor) ? ICON_COLORS[iconColor] : ICON_COLORS.blue;
}
