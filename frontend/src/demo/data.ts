// What the demo page shows: a catalog whose tools are in every state a card can show, the settings,
// the client's information and the client update states the banner and the overlay draw.
import type { AppInfo, Category, Config, ProgressRecord, ToolView, UpdateState } from '../types';

export const demoCategories: Category[] = [
  { ID: 'image', Name: '图片处理', Icon: 'image', Order: 1 },
  { ID: 'file', Name: '文件工具', Icon: 'file', Order: 2 },
  { ID: 'dev', Name: '开发工具', Icon: 'code', Order: 3 },
  { ID: 'text', Name: '文本处理', Icon: 'text', Order: 4 },
  { ID: 'net', Name: '网络工具', Icon: 'net', Order: 5 },
  { ID: 'daily', Name: '日常小工具', Icon: 'box', Order: 6 },
];

const MiB = 1024 * 1024;

function demoTool(over: Partial<ToolView> & Pick<ToolView, 'ID' | 'Name'>): ToolView {
  return {
    Version: '1.0.0',
    Category: 'daily',
    Desc: '',
    Tags: [],
    Icon: '',
    IconKind: 'box',
    IconColor: 'blue',
    Author: 'Tamsel 演示',
    Pkg: { Size: 2 * MiB },
    Launch: { Kind: 'app', Entry: `${over.ID}.exe`, RunName: '', RunPath: '' },
    Installed: false,
    InstalledVersion: '',
    Running: false,
    HasUpdate: false,
    InstallDir: '',
    UseCount: 0,
    ProgramPath: '',
    NeedLocate: false,
    ...over,
  };
}

const installed = (id: string, version = '1.0.0') => ({
  Installed: true,
  InstalledVersion: version,
  InstallDir: `D:\\TamselData\\tools\\${id}`,
});

/** A fresh copy each time: the demo bridge changes its tools as the user acts. */
export function demoTools(): ToolView[] {
  return [
    demoTool({
      ID: 'png-viewer', Name: 'PNG 看图器', Version: '1.2.0', Category: 'image', IconKind: 'image', IconColor: 'blue',
      Desc: '轻量 PNG 浏览工具，支持缩放、旋转和透明背景棋盘格。', Tags: ['图片', '浏览'], Pkg: { Size: 3.4 * MiB },
    }),
    demoTool({
      ID: 'batch-rename', Name: '批量重命名', Version: '2.1.0', Category: 'file', IconKind: 'edit', IconColor: 'teal',
      Desc: '按规则批量改名：序号、日期、替换文字，改之前先预览。', Tags: ['文件', '批量'], Pkg: { Size: 1.8 * MiB },
      ...installed('batch-rename', '2.1.0'), UseCount: 14, ProgramPath: 'D:\\TamselData\\tools\\batch-rename\\rename.exe',
    }),
    demoTool({
      ID: 'sysinfo', Name: '系统信息', Version: '1.0.0', Category: 'dev', IconKind: 'cpu', IconColor: 'purple',
      Desc: '汇总系统、处理器、内存和磁盘概况，生成一份文本报告并打开。', Tags: ['系统', '诊断'], Pkg: { Size: 0.9 * MiB },
      ...installed('sysinfo'), Running: true, UseCount: 3,
    }),
    demoTool({
      ID: 'json-lens', Name: 'JSON 透镜', Version: '3.0.1', Category: 'dev', IconKind: 'code', IconColor: 'green',
      Desc: '格式化、校验和折叠查看 JSON，大文件也不卡。', Tags: ['开发', '格式化', '校验'], Pkg: { Size: 5.2 * MiB },
      ...installed('json-lens', '2.8.0'), HasUpdate: true, UseCount: 27,
      Held: true, PreviousVersion: '2.7.3', PreviousSize: 4.9 * MiB,
    }),
    demoTool({
      ID: 'quick-notes', Name: '速记本', Version: '1.0.0', Category: 'text', IconKind: 'text', IconColor: 'amber',
      Desc: '随手记录的文本小窗，自动保存。安装向导可以自选安装目录。', Tags: ['笔记', '文本'], Pkg: { Size: 12.6 * MiB },
      Launch: { Kind: 'installer', Entry: 'quick-notes-setup.exe', RunName: 'quicknotes.exe', RunPath: '' },
      ...installed('quick-notes'), NeedLocate: true,
    }),
    demoTool({
      ID: 'net-probe', Name: '网络探针', Version: '0.9.4', Category: 'net', IconKind: 'wifi', IconColor: 'pink',
      Desc: '测延迟、查路由、看端口，一键导出诊断结果。', Tags: ['网络', '诊断'], Pkg: { Size: 48 * MiB },
    }),
    demoTool({
      ID: 'focus-timer', Name: '专注计时', Version: '1.1.0', Category: 'daily', IconKind: 'clock', IconColor: 'coral',
      Desc: '番茄钟：专注 25 分钟后发一条桌面通知，开始和结束都记在日志里。', Tags: ['计时', '专注'], Pkg: { Size: 0.6 * MiB },
      ...installed('focus-timer', '1.0.0'), HasUpdate: true,
    }),
    demoTool({
      ID: 'hash-check', Name: '校验码计算', Version: '1.4.0', Category: 'file', IconKind: 'shield', IconColor: 'gray',
      Desc: '计算文件的 SHA-256、MD5，拖进来就出结果，可与给定值比对。', Tags: ['校验', '文件'], Pkg: { Size: 1.1 * MiB },
    }),
    demoTool({
      ID: 'screen-snap', Name: '截图标注', Version: '2.0.0', Category: 'image', IconKind: 'camera', IconColor: 'none',
      Desc: '截屏后直接画框、打码、加箭头，复制即可粘贴。', Tags: ['截图'], Pkg: { Size: 7.5 * MiB },
    }),
  ];
}

/**
 * Progress records the demo reports at start: a download under way, an automatic update, a failed
 * install. (The installs the user starts in the demo report their own progress.)
 */
export function demoProgress(): ProgressRecord[] {
  return [
    { toolId: 'net-probe', phase: 'downloading', percent: 42, done: 20.2 * MiB, total: 48 * MiB, speed: 1.6 * MiB, eta: 17 },
    { toolId: 'focus-timer', phase: 'downloading', percent: 70, done: 0.42 * MiB, total: 0.6 * MiB, speed: 310 * 1024, eta: 1, auto: true },
    { toolId: 'hash-check', phase: 'error', message: '校验失败：SHA-256 与目录不符' },
  ];
}

export function demoConfig(): Config {
  return {
    dataDir: 'D:\\TamselData',
    autoSyncSec: 300,
    disableAutoSync: false,
    concurrency: 2,
    limitKBps: 0,
    retry: 3,
    keepArchive: false,
    keepPrevious: true,
    disableAutoUpdate: false,
    theme: 'dark',
    density: 'comfy',
    animations: true,
    language: 'zh-CN',
    compactUi: false,
    edgeHide: false,
    edgeHideDelayMs: 800,
    autoStart: false,
    minimizeTray: true,
    closeToTray: false,
  };
}

export const demoInfo = (count: number): AppInfo => ({
  version: '1.4.2',
  channel: 'stable',
  dataDir: 'D:\\TamselData',
  toolsDir: 'D:\\TamselData\\tools',
  cacheDir: 'D:\\TamselData\\cache',
  count,
});

/** The client update states the demo can start in (`?update=` on the demo page's address). */
export const demoUpdates: Record<string, Partial<UpdateState>> = {
  none: { state: 'idle', current: '1.4.2', latest: '1.4.2', message: '' },
  available: { state: 'available', current: '1.4.2', latest: '1.5.0', notes: '' },
  downloading: { state: 'downloading', current: '1.4.2', latest: '1.5.0', percent: 36, message: '正在下载新版本…' },
  ready: { state: 'ready', current: '1.4.2', latest: '1.5.0', notes: '修复：托盘菜单偶尔不响应\n新增：下载管理显示剩余时间' },
  error: { state: 'error', current: '1.4.2', latest: '1.5.0', message: '下载失败：连接超时' },
  forced: { state: 'downloading', current: '1.4.2', latest: '2.0.0', percent: 58, force: true, message: '正在下载新版本…' },
};
