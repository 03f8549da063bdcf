// Two receivers as the nodes a and b of a pair on a PostgreSQL of the test's
// own, each the real `talvero --monitor --store ... --node ...` on its own home
// and ports, units played by talvero-unit over 127.0.0.1.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startPostgres } from './postgres.mjs';
import { freePort, launchBrowser, openPageIn, run, screenshot, settings, waitLimit } from './support.mjs';

let browser;
let postgres;

before(async () => {
  browser = await launchBrowser();
  postgres = await startPostgres();
});

after(async () => {
  await browser?.close();
  postgres?.stop();
});

async function startNode(node) {
  const home = mkdtempSync(path.join(os.tmpdir(), `talvero-node-${node}-`));
  const dev = path.join(home, 'dev');
  mkdirSync(dev);
  mkdirSync(path.join(home, 'Resources'));
  const port = await freePort();
  writeFileSync(path.join(home, 'Talvero.ini'), settings(port));
  const uiPort = await freePort();
  const monitor = run(
    'talvero',
    ['--monitor', '--home', home, '--dev-dir', dev, '--ui', `127.0.0.1:${uiPort}`, '--store', postgres.conninfo, '--node', node],
    { env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '' } },
  );
  await monitor.waitFor('#token=');
  return {
    port,
    address: monitor.output.split('\n')[0].trim(),
    monitor,
    async stop() {
      if (monitor.exitCode === null) {
        monitor.kill('SIGTERM');
        await once(monitor, 'exit');
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// A unit on TCP that pings the node once and then prints every frame it is sent.
async function listeningUnit(port, unitText) {
  const listening = run('talvero-unit', ['--port', String(port), 'ping', '--unit', unitText, '--listen', '60']);
  await listening.waitFor('Answer: Ack', 30_000);
  return listening;
}

function nodeCellOf(page, unitText) {
  const grid = page.getByRole('grid', { name: 'Test Time Monitor' });
  const row = grid.getByRole('row').filter({ has: page.getByRole('gridcell', { name: unitText, exact: true }) });
  return row.locator('[aria-colindex="14"][role=gridcell]');
}

test('each node shows its role and partner, the grid names the node that heard each unit, and a standby sends commands to its own units', async () => {
  const a = await startNode('a');
  let b = null;
  const units = [];
  try {
    const pageA = await openPageIn(browser, a.address);
    // a is first: it takes the lease, and b finds it held.
    await pageA.getByText('Node a ACTIVE', { exact: false }).waitFor({ timeout: 30_000 });
    b = await startNode('b');
    const pageB = await openPageIn(browser, b.address);
    await pageB.getByText('Node b standby, node a writes to the monitoring software', { exact: false }).waitFor({ timeout: 30_000 });
    await pageA.getByText('node b seen', { exact: false }).waitFor({ timeout: 30_000 });

    for (const page of [pageA, pageB]) {
      await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
      await page.getByRole('columnheader', { name: 'Node', exact: true }).waitFor();
    }
    units.push(await listeningUnit(a.port, '0012'));
    units.push(await listeningUnit(b.port, '0034'));
    // Each node's grid holds both units (the table is shared), each named by
    // the node that heard it.
    for (const page of [pageA, pageB]) {
      await assertText(nodeCellOf(page, '0012'), 'a');
      await assertText(nodeCellOf(page, '0034'), 'b');
    }
    // 0012 moves to b: both grids follow.
    units.push(await listeningUnit(b.port, '0012'));
    for (const page of [pageA, pageB]) await assertText(nodeCellOf(page, '0012'), 'b');

    // The standby's page: Get Ping to a unit connected to the standby reaches it.
    const u34 = units[1];
    await pageB.getByRole('gridcell', { name: '0034', exact: true }).click({ button: 'right' });
    await pageB.getByRole('menu', { name: 'Unit 0034', exact: true }).waitFor();
    await pageB.getByRole('menuitem', { name: 'Get Ping', exact: true }).click();
    await u34.waitFor('0x24000000' + '04030000', waitLimit);

    for (const [page, name] of [[pageA, 'pair-node-a-active'], [pageB, 'pair-node-b-standby']]) {
      await page.setViewportSize({ width: 1366, height: 768 });
      // The strip and the grid's last column stay within the window.
      const outside = await page.evaluate(() => {
        const right = document.documentElement.clientWidth;
        const items = [document.getElementById('statusStrip'), ...document.querySelectorAll('#grid-columns .head-cell')];
        return items.filter((item) => item.getBoundingClientRect().right > right).map((item) => item.textContent);
      });
      assert.deepEqual(outside, [], name);
      await screenshot(page, `${name}-log`);
      await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
      await nodeCellOf(page, '0012').waitFor();
      await screenshot(page, `${name}-grid`);
      assert.deepEqual(page.problems, []);
    }
  } finally {
    for (const u of units) if (u.exitCode === null) u.kill('SIGTERM');
    await b?.stop();
    await a.stop();
  }
});

async function assertText(locator, text) {
  const started = Date.now();
  for (;;) {
    const shown = (await locator.count()) > 0 ? await locator.first().textContent() : null;
    if (shown === text) return;
    if (Date.now() - started > 30_000) assert.equal(shown, text);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
