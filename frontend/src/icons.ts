// The page's 48 icon names drawn with Lucide's line icons (24-unit grid, round caps and joins).
// Only the inner shapes are kept; the component supplies the frame, size and stroke width.
import {
  Bell, Box, Bug, Calendar, Camera, ChartColumn, Check, Clock, Cloud, Code, Cpu, Database, Download,
  EighthNotes, File, Folder, Globe, Image, Key, Layers, LayoutGrid, Link, Lock, LogOut, Mail, Map,
  MonitorSmartphone, Moon, Package, Pause, Pen, Play, Plus, RefreshCw, Search, Settings, Shield,
  SquarePen, Star, Sun, Tag, Terminal, Trash, Type, Video, Wifi, X, Zap,
} from 'lucide-static';

const SOURCES: Record<string, string> = {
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

const inner = new globalThis.Map<string, string>();
for (const [name, svg] of Object.entries(SOURCES)) {
  const open = svg.indexOf('>', svg.indexOf('<svg'));
  inner.set(name, svg.slice(open + 1, svg.lastIndexOf('</svg>')).trim());
}

/** The shapes for a name; names outside the set draw "box". */
export function iconShapes(name: string | null | undefined): string {
  return inner.get(name ?? '') ?? inner.get('box')!;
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

export function tileColor(iconColor: string | null | undefined): string | null {
  if (!iconColor || iconColor === 'none') return null;
  return ICON_COLORS[iconColor] ?? ICON_COLORS.blue;
}
