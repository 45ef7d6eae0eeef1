// The page with 1,000 tools (or TOOLS) in the real window (the dev client unless TAMSEL_BIN says
// otherwise): time from page start to the first painted list (the cards in view), and from a search
// keystroke (a query as written, as pinyin initials, as full pinyin) to the painted, ranked list.
// Measured inside the page (performance.now, next frame after the update), so the DevTools round
// trip is not counted. Then the grid is scrolled through from top to end, counting the distinct
// tools seen (every one must be reached) and the most cards in the document at once. Last, with the
// DevTools connection closed and nothing happening, the CPU time and proportional memory of the
// client and every process under it: with the window shown, over the minute after 10 s without
// input (second by second and by thread, to tell what a burst was), then hidden (closed to the
// notification area, which a loopback tray host provides).
//
// Before all that (PARTS: "startup", "receive", "page", comma-separated; all by default): start-up to
// the first tool card with 8 and with 1,000 tools, each start a new client process; and the time the
// page waits for GetTools, and for one tool's change (the event and the read the page makes for it).
//
//   node bench/frontend/page_bench.mjs [rounds]
//   TOOLS IDLE_SECONDS QUIET_SECONDS HIDDEN_IDLE_SECONDS ENGINE_FLAGS DISCARD_AFTER_MS CLIENT_OUTPUT:
//   see the README
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { Session, processTree, sleep, waitFor, windowTitle } from '../../tests/e2e/lib/client.js';
import { catalogTool, seedCatalog } from '../../tests/e2e/lib/fixtures.js';

const N = Number(process.env.TOOLS || 1000);
const rounds = Number(process.argv[2] || 5);
// Idle is measured over the minute that follows 10 s without input, shown and then hidden.
const idleSeconds = Number(process.env.IDLE_SECONDS || 60);
const quietSeconds = Number(process.env.QUIET_SECONDS || 10);
const hiddenIdleSeconds = Number(process.env.HIDDEN_IDLE_SECONDS || 20);
// Engine switches for a trial run, as a user would pass them (they replace the client's own).
const engineFlags = process.env.ENGINE_FLAGS;
// The hidden window's page is discarded after this many milliseconds (the client's default is 60 s,
// longer than the hidden measurement lasts); the hidden figures are then taken once it has gone.
const discardAfterMs = process.env.DISCARD_AFTER_MS;
const words = ['图片', '压缩', '文本', '网络', '扫描', '格式化', '校验', '截图', '开发', '文件'];
const categories = ['image', 'file', 'dev', 'text', 'net'];
const tools = Array.from({ length: N }, (_, i) =>
  catalogTool({
    ID: `tool-${i}`,
    Name: `${words[i % 10]}工具 ${i}`,
    Category: categories[i % 5],
    Desc: `第 ${i} 个工具：${words[(i * 7) % 10]}与${words[(i * 3) % 10]}，用于基准测试的描述文字。`,
    Tags: [words[i % 10], `t${i % 37}`, `k${i % 11}`],
    IconKind: ['box', 'image', 'file', 'code', 'net', 'text'][i % 6],
    IconColor: ['blue', 'teal', 'purple', 'amber', 'none'][i % 5],
    Pkg: { URL: `http://127.0.0.1:9/${i}.zip`, Size: 1024 * (i + 1), SHA256: 'ab'.repeat(32), Archive: 'zip', StripRoot: false },
  }),
);

const pssKiB = (pids) =>
  pids.reduce((sum, p) => {
    try {
      return sum + Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))[1]);
    } catch {
      return sum;
    }
  }, 0);
// Where a process's proportional memory is: its own (anonymous) pages, mapped files (mostly the web
// engine's library code, shared with nothing else here) and shared memory (the engine's buffers).
function pssParts(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
    const mib = (k) => +(k / 1024).toFixed(1);
    return { pss: mib(kib('Pss')), anon: mib(kib('Pss_Anon')), file: mib(kib('Pss_File')), shmem: mib(kib('Pss_Shmem')) };
  } catch {
    return null;
  }
}
// CPU time in seconds of each whole process (utime + stime, threads that have ended included; the
// kernel scales them to the scheduler's exact run time), in clock ticks of 1/100 s: over 20 s a
// resolution of 0.05 %. (Summing the threads' own run times instead goes wrong as the engine's
// worker threads come and go.)
const cpuSeconds = (pids) =>
  pids.reduce((sum, p) => {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return sum + (Number(f[11]) + Number(f[12])) / 100;
    } catch {
      return sum;
    }
  }, 0);
// A short name for one of our processes: the client, or the engine helper's type.
function label(pid) {
  try {
    // The engine's helpers rewrite their command line as one space-separated text.
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
    const type = args.find((a) => a.startsWith('--type='))?.slice(7);
    if (!type) return 'client';
    return type === 'zygote' && args.includes('--no-zygote-sandbox') ? 'zygote-unsandboxed' : type;
  } catch {
    return 'gone';
  }
}
// CPU ticks of each thread of a process, by thread id (for telling what a burst was).
function threadTicks(pid) {
  const out = new Map();
  try {
    for (const t of readdirSync(`/proc/${pid}/task`)) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        out.set(t, { name, ticks: Number(f[11]) + Number(f[12]) });
      } catch {}
    }
  } catch {}
  return out;
}
// The mapped files that hold most of a process's proportional memory (fonts, the engine's library).
function topFiles(pid, count = 6) {
  const byFile = new Map();
  try {
    let file = null;
    for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
      if (head) file = head[1].startsWith('/') ? head[1].replace(/.*\//, '') : null;
      else if (file && line.startsWith('Pss:')) byFile.set(file, (byFile.get(file) ?? 0) + Number(line.split(/\s+/)[1]));
    }
  } catch {}
  return Object.fromEntries(
    [...byFile].sort((a, b) => b[1] - a[1]).slice(0, count).map(([f, k]) => [f, +(k / 1024).toFixed(1)]),
  );
}

// Other processes on the machine that map the web engine's library: file-backed pages are shared
// with them, so each of our processes is charged less of them (PSS divides a page among all that
// map it). On a user's machine the client is usually alone with its library.
function otherEngineProcesses(ours) {
  let n = 0;
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d) || ours.includes(Number(d))) continue;
    try {
      if (readFileSync(`/proc/${d}/maps`, 'utf8').includes('libQt6WebEngineCore')) n++;
    } catch {}
  }
  return n;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
const parts = new Set((process.env.PARTS || 'startup,receive,page').split(','));
const startRounds = Number(process.env.START_ROUNDS || 7);
const receiveRounds = Number(process.env.RECEIVE_ROUNDS || 15);

// One start of a new client with `count` tools: from spawning the process to the first frame with
// tool cards (the page's "tamsel:first-card" mark), and to the page's navigation start (the part
// the engine's own start-up takes, the same for any list).
async function startOnce(count) {
  const st = new Session();
  try {
    await st.startDisplay();
    seedCatalog(st, tools.slice(0, count));
    const spawned = performance.timeOrigin + performance.now();
    const { page } = await st.launch();
    const at = await waitFor(
      'the first card mark',
      () =>
        page.evaluate(() => {
          const m = performance.getEntriesByName('tamsel:first-card')[0];
          if (!m) return null;
          const nav = performance.getEntriesByType('navigation')[0];
          const paint = performance.getEntriesByName('first-contentful-paint')[0];
          // In the page's own time: its script run (DOMContentLoaded), its first paint of anything
          // (the window's frame without the list), the first card.
          return {
            card: performance.timeOrigin + m.startTime,
            navigation: performance.timeOrigin,
            inPage: { domContentLoaded: nav?.domContentLoadedEventEnd ?? 0, firstPaint: paint?.startTime ?? 0, cardInPage: m.startTime },
          };
        }),
      { timeout: 60000, interval: 50 },
    );
    return { firstCard: at.card - spawned, navigation: at.navigation - spawned, ...at.inPage };
  } finally {
    await st.stop();
  }
}

let startup = null;
if (parts.has('startup')) {
  // One start of each first, not counted (files into the page cache), then alternating.
  await startOnce(8);
  await startOnce(N);
  const runs = { 8: [], [N]: [] };
  for (let r = 0; r < startRounds; r++) for (const n of [8, N]) runs[n].push(await startOnce(n));
  const sum = (xs, key) => ({ median: +median(xs.map((x) => x[key])).toFixed(1), all: xs.map((x) => +x[key].toFixed(1)) });
  startup = Object.fromEntries(
    Object.entries(runs).map(([n, xs]) => [
      n,
      {
        firstCardMs: sum(xs, 'firstCard'),
        navigationMs: sum(xs, 'navigation'),
        // from the page's navigation start
        inPageMs: { domContentLoaded: sum(xs, 'domContentLoaded'), firstPaint: sum(xs, 'firstPaint'), firstCard: sum(xs, 'cardInPage') },
      },
    ]),
  );
  startup.ratio = +(startup[N].firstCardMs.median / startup[8].firstCardMs.median).toFixed(3);
  if (!parts.has('receive') && !parts.has('page')) {
    console.log(JSON.stringify({ startup }, null, 2));
    process.exit(0);
  }
}

const s = new Session();
const firstPaint = [];
const keystroke = [];
try {
  await s.startDisplay();
  await s.startTrayHost();
  seedCatalog(s, tools, { config: { closeToTray: true } });
  const { page } = await s.launch({
    env: {
      ...(engineFlags ? { QTWEBENGINE_CHROMIUM_FLAGS: engineFlags } : {}),
      ...(discardAfterMs ? { TAMSEL_DISCARD_AFTER_MS: discardAfterMs } : {}),
    },
  });
  // Marks the first frame in which the list's cards are in the document, for every load of the page
  // (the cards in view are made together).
  await page.evaluateOnNewDocument(() => {
    const watch = new MutationObserver(() => {
      if (document.querySelector('.grid .card')) {
        watch.disconnect();
        requestAnimationFrame(() => setTimeout(() => (window.__listPainted = performance.now()), 0));
      }
    });
    document.addEventListener('DOMContentLoaded', () => watch.observe(document.body, { childList: true, subtree: true }));
  });
  // Memory right after start: 1,000 tools listed, the cards in view made.
  await waitFor('the first cards', () => page.evaluate(() => document.querySelector('.grid .card') !== null), { timeout: 60000 });
  await sleep(3000);
  let receive = null;
  if (parts.has('receive')) {
    // The whole list as the page receives it: from the call to the views in hand, made the way the
    // page makes them (its bundle exports nothing, so the same few lines are here). The page now reads
    // the table form (GetToolTable) and fills each view into an object literal; before, it read
    // GetTools' records and copied a defaults table into each. Both are timed, the records also for
    // builds without the table.
    const whole = await page.evaluate(async (rounds) => {
      const defaults = {
        Name: '', Version: '', Category: '', Desc: '', Tags: null, Icon: '', IconKind: '', IconColor: '', Author: '',
        Pkg: null, Launch: null, Installed: false, InstalledVersion: '', Running: false, HasUpdate: false,
        InstallDir: '', UseCount: 0, ProgramPath: '', NeedLocate: false,
      };
      const fromRecords = (list) => list.map((v) => ({ ...defaults, ...v }));
      const blank = () => ({
        ID: '', Name: '', Version: '', Category: '', Desc: '', Tags: null, Icon: '', IconKind: '', IconColor: '',
        Author: '', Pkg: null, Launch: null, Installed: false, InstalledVersion: '', Running: false, HasUpdate: false,
        InstallDir: '', UseCount: 0, ProgramPath: '', NeedLocate: false,
      });
      const fromTable = (table) =>
        table.rows.map((row) => {
          const view = blank();
          for (let i = 0; i < table.fields.length; i++) if (row[i] !== 0) view[table.fields[i]] = row[i];
          return view;
        });
      const timeOf = async (op, decode = (x) => x) => {
        const ms = [];
        let views = null;
        for (let i = 0; i < rounds; i++) {
          const t0 = performance.now();
          views = decode(await window.tamsel.call(op));
          ms.push(performance.now() - t0);
          await new Promise((r) => setTimeout(r, 100));
        }
        // Measured once, after the rounds: the garbage of writing the answer out again would
        // otherwise be collected during the next round's call and counted as its wait.
        const answer = await window.tamsel.call(op);
        return { ms, bytes: new TextEncoder().encode(JSON.stringify(answer)).length, tools: views.length };
      };
      const records = await timeOf('GetTools', fromRecords);
      let table = null;
      try {
        table = await timeOf('GetToolTable', fromTable);
      } catch {
        // a build without the table form
      }
      // The round trip of a call with a small answer, the same way: what any call costs.
      const small = [];
      for (let i = 0; i < rounds; i++) {
        const t0 = performance.now();
        await window.tamsel.call('GetCategories');
        small.push(performance.now() - t0);
      }
      return { records, table, small };
    }, receiveRounds);
    // One tool's change: KillTool of a tool that is not running sends "tool:changed" all the same;
    // then the read the page makes for the event (the views it names, or the whole list when it
    // names none). The page's own store reacts to the same event alongside, as it always does.
    const change = await page.evaluate(async (rounds) => {
      const ms = [];
      const afterEvent = [];
      let bytes = 0;
      let payload = null;
      for (let i = 0; i < rounds; i++) {
        const t0 = performance.now();
        const done = new Promise((resolve) => {
          const off = window.tamsel.on('tool:changed', async (p) => {
            off();
            const t1 = performance.now();
            payload = p;
            const views = Array.isArray(p) ? await window.tamsel.call('GetToolViews', p) : await window.tamsel.call('GetTools');
            bytes = new TextEncoder().encode(JSON.stringify(views)).length;
            resolve([performance.now() - t0, performance.now() - t1]);
          });
        });
        await window.tamsel.call('KillTool', `tool-${(i * 37) % 1000}`);
        const [all, after] = await done;
        ms.push(all);
        afterEvent.push(after);
        await new Promise((r) => setTimeout(r, 300));
      }
      return { ms, afterEvent, bytes, payload };
    }, receiveRounds);
    const med = (xs) => +median(xs).toFixed(1);
    receive = {
      getTools: { medianMs: med(whole.records.ms), all: whole.records.ms.map((x) => +x.toFixed(1)), bytes: whole.records.bytes },
      getToolTable: whole.table && {
        medianMs: med(whole.table.ms),
        all: whole.table.ms.map((x) => +x.toFixed(1)),
        bytes: whole.table.bytes,
        tools: whole.table.tools,
      },
      smallCallMedianMs: med(whole.small),
      oneChange: {
        medianMs: med(change.ms),
        afterEventMedianMs: med(change.afterEvent),
        all: change.ms.map((x) => +x.toFixed(1)),
        bytes: change.bytes,
        payload: change.payload,
      },
    };
    if (!parts.has('page')) {
      console.log(JSON.stringify({ startup, receive }, null, 2));
      await s.stop();
      process.exit(0);
    }
  }
  const firstBatchPss = pssKiB(processTree(s.clients[0].child.pid));
  const othersAtStart = otherEngineProcesses(processTree(s.clients[0].child.pid));
  const cardsAtStart = await page.evaluate(() => document.querySelectorAll('.grid .card').length);
  for (let r = 0; r < rounds; r++) {
    await page.reload({ waitUntil: 'load' });
    firstPaint.push(await waitFor('the list', () => page.evaluate(() => window.__listPainted), { timeout: 60000 }));
  }
  await sleep(500);
  // Type each query one key at a time, then delete it; every step filters and ranks 1,000 tools. The
  // names are Chinese: typed as written, as pinyin initials and as full pinyin.
  const queries = ['图片工具 1', 'tpgj', 'tupiangongju'];
  const keystrokeByQuery = Object.fromEntries(queries.map((q) => [q, []]));
  let cardsPerKeystroke = 0; // the most cards in the document in the frame after a keystroke
  for (let r = 0; r < rounds; r++) {
    for (const query of queries) {
      const times = await page.evaluate(async (q) => {
        const input = document.querySelector('.search input');
        const frame = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
        const out = [];
        let most = 0;
        const steps = [];
        for (let i = 1; i <= q.length; i++) steps.push(q.slice(0, i));
        for (let i = q.length - 1; i >= 0; i--) steps.push(q.slice(0, i));
        for (const value of steps) {
          const t0 = performance.now();
          input.value = value;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          await frame();
          out.push(performance.now() - t0);
          most = Math.max(most, document.querySelectorAll('.grid .card').length);
        }
        return { out, most };
      }, query);
      keystroke.push(...times.out);
      keystrokeByQuery[query].push(...times.out);
      cardsPerKeystroke = Math.max(cardsPerKeystroke, times.most);
    }
  }
  // Scroll through the whole list, half a view at a time, one step per frame.
  const reached = await page.evaluate(async () => {
    const box = document.querySelector('.view-scroll');
    const frame = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
    const seen = new Set();
    let most = 0;
    box.scrollTop = 0;
    await frame();
    for (const stop = Date.now() + 120000; Date.now() < stop; ) {
      const cards = document.querySelectorAll('.grid .card');
      most = Math.max(most, cards.length);
      for (const c of cards) seen.add(c.dataset.tool);
      if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) break;
      box.scrollTop += box.clientHeight / 2;
      await frame();
    }
    return { seen: seen.size, most, scrollHeight: box.scrollHeight };
  });
  const listed = reached.seen;
  // A user's client has no inspector attached, and the engine treats an inspected page differently
  // (it never freezes one): the DevTools connection goes before the idle measurements.
  s.clients[0].browser.disconnect();
  // Idle: nothing happens with the window shown, then hidden; every process together. The CPU time is
  // also read every second, so that a burst shows when it came (seconds after the last input), and
  // per thread, so that it shows what ran.
  const idle = async (quiet, seconds) => {
    const lastInput = Date.now();
    await sleep(quiet * 1000);
    const pids = processTree(s.clients[0].child.pid);
    const t0 = pids.map((p) => cpuSeconds([p]));
    const threads0 = pids.map(threadTicks);
    const timeline = pids.map(() => []);
    let prev = [...t0];
    for (let i = 0; i < seconds; i++) {
      await sleep(lastInput + (quiet + i + 1) * 1000 - Date.now());
      const now = pids.map((p) => cpuSeconds([p]));
      now.forEach((v, k) => {
        const ticks = Math.round((v - prev[k]) * 100);
        if (ticks > 0) timeline[k].push([quiet + i + 1, ticks]);
      });
      prev = now;
    }
    const byProcess = pids.map((p, i) => ((prev[i] - t0[i]) / seconds) * 100);
    const threads = pids.map((p, i) => {
      const out = {};
      for (const [tid, { name, ticks }] of threadTicks(p)) {
        const d = ticks - (threads0[i].get(tid)?.ticks ?? 0);
        if (d > 0) out[name] = (out[name] ?? 0) + d;
      }
      return out;
    });
    return {
      pids,
      cpu: byProcess.reduce((a, b) => a + b, 0),
      byProcess: Object.fromEntries(pids.map((p, i) => [`${p} ${label(p)}`, +byProcess[i].toFixed(3)])),
      // [seconds after the last input, ticks of 10 ms] for each second in which the process ran
      timeline: Object.fromEntries(pids.map((p, i) => [`${p} ${label(p)}`, timeline[i]])),
      // ticks by thread name, threads that ran only
      threads: Object.fromEntries(pids.map((p, i) => [`${p} ${label(p)}`, threads[i]])),
      others: otherEngineProcesses(pids),
    };
  };
  const shown = await idle(quietSeconds, idleSeconds);
  const pids = shown.pids;
  const idleCpuPercent = shown.cpu;
  const pss = pssKiB(pids);
  const shownByProcess = Object.fromEntries(pids.map((p) => [`${p} ${label(p)}`, pssParts(p)]));
  await waitFor('the tray', () => s.logText().includes('托盘：已就绪'));
  if (s.x11('close', windowTitle).code !== 0) throw new Error('could not close the window');
  await waitFor('the window to hide', () => s.windowState() === 'unmapped');
  if (discardAfterMs) {
    await waitFor('the page to be discarded', () => s.logText().includes('页面：窗口已隐藏，释放页面进程'), {
      timeout: Number(discardAfterMs) + 30000,
    });
  }
  await sleep(5000); // the engine's own one-off work on hiding (freeing tiles, a collection) is not idling
  const hidden = await idle(0, hiddenIdleSeconds);
  const hiddenPss = pssKiB(hidden.pids);
  console.log(JSON.stringify({
    startup,
    receive,
    tools: N,
    toolsReached: listed,
    cardsAtStart,
    cardsPerKeystroke,
    mostCardsInDocument: reached.most,
    scrollHeight: reached.scrollHeight,
    processes: pids.length,
    pssFirstBatchMiB: +(firstBatchPss / 1024).toFixed(1),
    otherEngineProcessesAtStart: othersAtStart,
    pssMiB: +(pss / 1024).toFixed(1),
    pssByProcessMiB: shownByProcess,
    quietSeconds,
    idleSeconds,
    engineFlags: engineFlags ?? null,
    discardAfterMs: discardAfterMs ? Number(discardAfterMs) : null,
    otherEngineProcesses: shown.others,
    idleCpuPercent: +idleCpuPercent.toFixed(3),
    idleCpuByProcess: shown.byProcess,
    idleTimeline: shown.timeline,
    idleThreads: shown.threads,
    hidden: {
      processes: hidden.pids.length,
      otherEngineProcesses: hidden.others,
      idleSeconds: hiddenIdleSeconds,
      idleCpuPercent: +hidden.cpu.toFixed(3),
      idleCpuByProcess: hidden.byProcess,
      idleTimeline: hidden.timeline,
      pssMiB: +(hiddenPss / 1024).toFixed(1),
      pssByProcessMiB: Object.fromEntries(hidden.pids.map((p) => [`${p} ${label(p)}`, pssParts(p)])),
      topFilesMiB: Object.fromEntries(hidden.pids.map((p) => [`${p} ${label(p)}`, topFiles(p)])),
    },
    firstPaintMs: { median: +median(firstPaint).toFixed(1), all: firstPaint.map((x) => +x.toFixed(1)) },
    keystrokeMs: {
      median: +median(keystroke).toFixed(1),
      p90: +p90(keystroke).toFixed(1),
      max: +Math.max(...keystroke).toFixed(1),
      samples: keystroke.length,
      byQuery: Object.fromEntries(
        Object.entries(keystrokeByQuery).map(([q, xs]) => [
          q,
          { median: +median(xs).toFixed(1), p90: +p90(xs).toFixed(1), max: +Math.max(...xs).toFixed(1) },
        ]),
      ),
    },
  }, null, 2));
} finally {
  // The client's and the engine's own output (for example the collector's trace with
  // ENGINE_FLAGS=--js-flags=--trace-gc), when asked for.
  if (process.env.CLIENT_OUTPUT && s.clients[0]) {
    writeFileSync(process.env.CLIENT_OUTPUT, `${s.clients[0].stdout}\n--- stderr ---\n${s.clients[0].stderr}\n--- log ---\n${s.logText()}`);
  }
  await s.stop();
}
