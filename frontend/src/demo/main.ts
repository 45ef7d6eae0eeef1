// The demo page's entry (`npm run demo`, i.e. `vite --mode demo`): the page on the stand-in bridge.
// The address picks what it starts with, for design work and screenshots:
//   ?update=none|available|downloading|ready|error|forced  the client update state (default ready)
//   ?theme=dark|light|system  ?lang=en  ?compact=1  ?density=compact  ?view=downloads|settings
//   ?pace=0  installs stand still (a still picture)
import { mountPage } from '../mount';
import { setupStore } from '../store';
import type { Config, ViewName } from '../types';
import { demoBridge } from './bridge';

const query = new URLSearchParams(window.location.search);
const config: Config = {};
if (query.get('theme')) config.theme = query.get('theme')!;
if (query.get('lang')) config.language = query.get('lang')!;
if (query.get('density')) config.density = query.get('density')!;
if (query.get('compact') === '1') config.compactUi = true;

const store = setupStore(
  demoBridge({
    update: query.get('update') ?? undefined,
    config,
    pace: query.has('pace') ? Number(query.get('pace')) : undefined,
  }),
);
mountPage(store);
const view = query.get('view');
if (view === 'downloads' || view === 'settings') store.chrome.setView(view as ViewName);
