// The monitor page's figures, for bench/monitor: MONITOR_ADDRESS is the page,
// UNIT_TOOL the load generator (talvero-unit) and RECEIVER_PORT the port it
// sends to. The figures: the first rows, jumps to any row idle and while
// 1,000 units report each second, and the page's main thread while alarms
// come in bursts of 300 and 1,000 a second with "All Msg" shown.
import { spawn } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = await import(path.join(repo, 'tests/browser/node_modules/playwright-core/index.mjs'));
const units = 65536;
const rowHeight = 20;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });

// The "Unit ID" cell of a unit's row.
function unitCell(text) {
  return page.locator('#gridBody [role=gridcell][aria-colindex="1"]').filter({ hasText: new RegExp(`^${text}$`) });
}

const started = performance.now();
await page.goto(process.env.MONITOR_ADDRESS);
await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
await unitCell('0000').waitFor({ timeout: 30000 });
const firstRows = performance.now() - started;

// Scrolls the grid to a row and waits until that row's unit is drawn, timed
// inside the page so the driver's own round trips do not count.
async function jump(index) {
  const text = index.toString(16).toUpperCase().padStart(4, '0');
  return page.evaluate(
    ({ top, text }) =>
      new Promise((resolve) => {
        const body = document.getElementById('gridBody');
        const shown = () =>
          [...body.querySelectorAll('[role=gridcell][aria-colindex="1"]')].some((cell) => cell.textContent === text);
        const begin = performance.now();
        const observer = new MutationObserver(() => {
          if (shown()) {
            observer.disconnect();
            resolve(performance.now() - begin);
          }
        });
        observer.observe(body, { childList: true, subtree: true });
        body.scrollTop = top;
      }),
    { top: index * rowHeight, text },
  );
}

function spread(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return { p50: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
}

let seed = 7;
const targets = Array.from({ length: 30 }, () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return 40 + (seed % (units - 80));
});
const idle = [];
for (const target of targets) idle.push(await jump(target));

// talvero-unit load with these arguments; its JSON summary when it ends.
function startLoad(...args) {
  const load = spawn(process.env.UNIT_TOOL, ['load', '--port', process.env.RECEIVER_PORT, '--json', ...args],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  let report = '';
  load.stdout.on('data', (chunk) => {
    report += chunk;
  });
  load.done = new Promise((resolve) => {
    load.on('exit', () => {
      try {
        resolve(JSON.parse(report));
      } catch {
        resolve(null);
      }
    });
  });
  return load;
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const jumpLoad = startLoad('--units', '1000', '--rate', '1000', '--duration', '60');
await sleep(3000);
const busy = [];
for (const target of targets) busy.push(await jump(target));
const counter = await page.locator('#receiveMsg').textContent();
jumpLoad.kill('SIGKILL');
await jumpLoad.done;

// The page's main thread during an alarm burst, "All Msg" shown: the share of
// wall time its tasks took (CDP TaskDuration) and its longest task (Long
// Tasks API: every task over 50 ms), both in wall time as the rows judge
// them; beside them the main thread's own CPU time (TaskDuration in thread
// time) and the machine's load average, since on a busy machine a task's wall
// time holds the time it waited for a CPU.
await page.getByRole('tab', { name: 'All Msg' }).click();
await page.evaluate(() => {
  window.benchLongest = 0;
  window.benchLongTasks = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      window.benchLongest = Math.max(window.benchLongest, entry.duration);
      window.benchLongTasks += 1;
    }
  }).observe({ type: 'longtask' });
});
const cdp = await page.context().newCDPSession(page);
await cdp.send('Performance.enable');
const cdpThread = await page.context().newCDPSession(page);
await cdpThread.send('Performance.enable', { timeDomain: 'threadTicks' });
// The renderer main thread's tasks while run ran: { wall, cpu } in ms each.
// A mark in the page ends the span, so the tracing's own end (every thread
// hands its events over) does not count.
async function tracedTasks(run) {
  const events = [];
  const collect = (data) => events.push(...data.value);
  cdp.on('Tracing.dataCollected', collect);
  await cdp.send('Tracing.start', { categories: 'toplevel,blink.user_timing', transferMode: 'ReportEvents' });
  await run();
  await page.evaluate(() => performance.mark('bench-burst-end'));
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  await complete;
  cdp.off('Tracing.dataCollected', collect);
  const main = new Set(events.filter((e) => e.name === 'thread_name' && e.args.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const end = events.find((e) => e.name === 'bench-burst-end')?.ts ?? Infinity;
  return events
    .filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && main.has(`${e.pid}:${e.tid}`))
    .filter((e) => e.ts + e.dur <= end)
    .map((e) => ({ wall: e.dur / 1000, cpu: (e.tdur ?? 0) / 1000 }));
}

async function taskSeconds(session = cdp) {
  const { metrics } = await session.send('Performance.getMetrics');
  return metrics.find((metric) => metric.name === 'TaskDuration').value;
}

// Alarms at rate a second for seconds; the first second (the units connect)
// is not counted.
async function burst(rate, seconds) {
  await sleep(1000);
  const before = Number((await page.locator('#receiveMsg').textContent()).trim());
  const load = startLoad('--units', '1000', '--frame', 'alarm', '--rate', String(rate), '--duration', String(seconds));
  await sleep(1000);
  const loadBefore = os.loadavg()[0];
  let busyBefore;
  let cpuBefore;
  let busyAfter;
  let cpuAfter;
  let wallBefore;
  let wall;
  let longTaskCount;
  // The long tasks are counted over the same span as the busy share: the
  // tracing's own start and end (a main-thread task of 50 to 70 ms even on
  // an idle machine) are the bench's, not the page's.
  const tasks = await tracedTasks(async () => {
    await page.evaluate(() => {
      window.benchLongest = 0;
      window.benchLongTasks = 0;
    });
    busyBefore = await taskSeconds();
    cpuBefore = await taskSeconds(cdpThread);
    wallBefore = performance.now();
    await sleep((seconds - 1.5) * 1000);
    busyAfter = await taskSeconds();
    cpuAfter = await taskSeconds(cdpThread);
    wall = (performance.now() - wallBefore) / 1000;
    longTaskCount = await page.evaluate(() => ({ longest: window.benchLongest, longTasks: window.benchLongTasks }));
  });
  const longestCpu = Math.max(0, ...tasks.map((task) => task.cpu));
  const loadAfter = os.loadavg()[0];
  const { longest, longTasks } = longTaskCount;
  const report = await load.done;
  // The page took every line: it still answers, and shows the counter.
  await sleep(500);
  const after = Number((await page.locator('#receiveMsg').textContent()).trim());
  const shown = await page.evaluate(() => logViews.views.all.lineCount);
  return {
    busy: (busyAfter - busyBefore) / wall,
    cpu: (cpuAfter - cpuBefore) / wall,
    load: [loadBefore, loadAfter],
    wall,
    longest,
    longTasks,
    longestCpu,
    rate: report ? report.framesPerSecond : NaN,
    acks: report ? report.acks : NaN,
    received: after - before,
    shown,
  };
}

const slow = await burst(300, 20);
const fast = await burst(1000, 20);
await browser.close();

const ms = (value) => `${value.toFixed(0)} ms`;
const pct = (value) => `${(value * 100).toFixed(1)} %`;
const burstText = (b) =>
  `${pct(b.busy)} of ${b.wall.toFixed(1)} s busy, longest task ${b.longTasks > 0 ? ms(b.longest) : 'under 50 ms'}` +
  ` (${b.longTasks} over 50 ms; main thread's own CPU time ${pct(b.cpu)}, longest task ${ms(b.longestCpu)}; load average ${b.load.map((x) => x.toFixed(1)).join(' to ')};` +
  ` ${b.rate.toFixed(0)} alarms/s sent, ${b.acks} acknowledged, Receive Msg +${b.received}, ${b.shown} lines shown)`;
const rows = [
  ['First rows shown, 65,536 units in use', ms(firstRows), '< 2000 ms', firstRows < 2000],
  ['Jump to any row, p50 / max (30 jumps)', `${ms(spread(idle).p50)} / ${ms(spread(idle).max)}`, '< 100 ms', spread(idle).max < 100],
  ['Jump while 1,000 units report each second, p50 / max', `${ms(spread(busy).p50)} / ${ms(spread(busy).max)}`, '< 100 ms', spread(busy).max < 100],
  ['Main thread, 300 alarms/s for 20 s, "All Msg" shown', burstText(slow), '< 20 % busy, no task > 50 ms',
    slow.busy < 0.2 && slow.longTasks === 0 && slow.rate > 270],
  ['Main thread, 1,000 alarms/s for 20 s, "All Msg" shown', burstText(fast), '< 50 % busy',
    fast.busy < 0.5 && fast.rate > 900],
];
console.log('| Figure | Measured | Target | Result |');
console.log('|---|---|---|---|');
for (const [name, value, target, ok] of rows) console.log(`| ${name} | ${value} | ${target} | ${ok ? 'PASS' : 'FAIL'} |`);
console.log(`Receive Msg counter when the load stopped: ${counter.trim()}`);
process.exit(rows.every((row) => row[3]) ? 0 : 1);
