// Who gets into the monitor, in Debian's Chromium: the real `talvero --monitor`
// on a temporary home. Only the printed address signs a browser in; no secret
// reaches a page of another port; the browser is opened without the secret in
// any argument; wrong admin passwords slow the next answer down.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { freePort, launchBrowser, openPageIn, run, screenshot, settings, waitLimit } from './support.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// A monitor on a home of its own (or the one given) and the UI port given;
// env adds to the program's environment.
async function startMonitor({ home = null, uiPort = null, env = {}, args = [] } = {}) {
  if (!home) {
    home = mkdtempSync(path.join(os.tmpdir(), 'talvero-access-'));
    mkdirSync(path.join(home, 'dev'));
    mkdirSync(path.join(home, 'Resources'));
    writeFileSync(path.join(home, 'Talvero.ini'), settings(await freePort()));
  }
  uiPort ??= await freePort();
  const monitor = run('talvero', ['--monitor', '--home', home, '--dev-dir', path.join(home, 'dev'), '--ui', `127.0.0.1:${uiPort}`, ...args], {
    env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', ...env },
  });
  await monitor.waitFor('#token=');
  const address = monitor.output.split('\n')[0].trim();
  const port = Number(/TcpUdpSrvPort=(\d+)/.exec(readFileSync(path.join(home, 'Talvero.ini'), 'latin1'))[1]);
  return {
    home,
    uiPort,
    port,
    address,
    token: new URLSearchParams(new URL(address).hash.slice(1)).get('token'),
    monitor,
    async stop({ keepHome = false } = {}) {
      if (monitor.exitCode === null) {
        monitor.kill('SIGTERM');
        await once(monitor, 'exit');
      }
      if (!keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

// A server of another port of 127.0.0.1 that keeps the headers of every
// request it gets; its page asks it for more, as pages do.
async function foreignServer() {
  const headers = [];
  const server = http.createServer((request, response) => {
    headers.push({ url: request.url, ...request.headers });
    response.setHeader('Content-Type', 'text/html; charset=utf-8');
    response.end('<!DOCTYPE html><title>foreign</title><img src="/pixel.png"><p>foreign page</p>');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { server, headers, origin: `http://127.0.0.1:${server.address().port}` };
}

test('only the printed address signs in; no header to another port holds a secret; an earlier run is refused', async () => {
  const m = await startMonitor();
  const foreign = await foreignServer();
  try {
    assert.match(m.token, /^[0-9a-f]{64}$/);
    const origin = new URL(m.address).origin;
    const context = await browser.newContext();

    // The page itself is no secret; without the token it signs nobody in.
    const stranger = await context.newPage();
    assert.equal((await stranger.goto(`${origin}/`)).status(), 200);
    await stranger.getByText('Open the address with the access token that Talvero printed at start.').waitFor({ timeout: waitLimit });

    const page = await context.newPage();
    await page.goto(m.address);
    await page.getByText('connected', { exact: true }).waitFor({ timeout: waitLimit });
    assert.equal(page.url(), `${origin}/`, 'the token is gone from the address');
    assert.deepEqual(await context.cookies(), [], 'nothing is kept in a cookie');
    const session = await page.evaluate(() => sessionStorage.getItem('talveroSession'));
    assert.match(session, /^[0-9a-f]{64}$/);
    assert.notEqual(session, m.token);
    // A reload signs in again with the session alone.
    await page.reload();
    await page.getByText('connected', { exact: true }).waitFor({ timeout: waitLimit });

    // A page of another port of the same host, in the same browser.
    await stranger.goto(`${foreign.origin}/`);
    await stranger.waitForLoadState('networkidle');
    const result = await stranger.evaluate(
      (url) =>
        new Promise((resolve) => {
          const socket = new WebSocket(url);
          socket.onopen = () => resolve('opened');
          socket.onclose = (event) => resolve(event.code);
        }),
      `ws://${new URL(origin).host}/ws`,
    );
    assert.equal(result, 1006, 'the channel refuses another origin');
    assert.ok(foreign.headers.length >= 2, 'the foreign page and its picture were fetched');
    for (const request of foreign.headers) {
      const text = JSON.stringify(request);
      assert.ok(!text.includes(m.token), `the token reached the other port: ${text}`);
      assert.ok(!text.includes(session), `the session reached the other port: ${text}`);
      assert.equal(request.cookie, undefined);
    }

    // The next run on the same address knows neither the old token nor the old session.
    await m.stop({ keepHome: true });
    const next = await startMonitor({ home: m.home, uiPort: m.uiPort });
    try {
      await page.reload();
      await page.getByText(/The access token is not valid for this run of Talvero/).waitFor({ timeout: waitLimit });
      const old = await context.newPage();
      await old.goto(m.address);
      await old.getByText(/The access token is not valid for this run of Talvero/).waitFor({ timeout: waitLimit });
      await screenshot(old, 'access-earlier-run');
      const fresh = await openPageIn(browser, next.address);
      await fresh.context().close();
    } finally {
      await next.stop();
    }
    await context.close();
  } finally {
    foreign.server.close();
    await m.stop();
  }
});

test('the browser is opened with a file that only its owner reads, never with the token', async () => {
  const stubs = mkdtempSync(path.join(os.tmpdir(), 'talvero-opener-'));
  const argsFile = path.join(stubs, 'args');
  writeFileSync(path.join(stubs, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$0" "$@" > '${argsFile}'\n`);
  chmodSync(path.join(stubs, 'xdg-open'), 0o755);
  const m = await startMonitor({ env: { DISPLAY: ':99', PATH: `${stubs}:${process.env.PATH}` } });
  try {
    const started = Date.now();
    let args = '';
    while (!args && Date.now() - started < waitLimit) {
      try {
        args = readFileSync(argsFile, 'utf8');
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    const [, opened, ...rest] = args.trim().split('\n');
    assert.deepEqual(rest, []);
    assert.ok(!args.includes(m.token), `the opener's arguments hold the token: ${args}`);
    assert.equal(path.dirname(opened), m.home.replace(/\/$/, ''));
    assert.equal(statSync(opened).mode & 0o777, 0o600);
    assert.ok(readFileSync(opened, 'utf8').includes(m.token));
    const cmdline = readFileSync(`/proc/${m.monitor.pid}/cmdline`, 'utf8');
    assert.ok(!cmdline.includes(m.token));

    // What the browser does with the file: it leads on to the page, signed in.
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`file://${opened}`);
    await page.getByText('connected', { exact: true }).waitFor({ timeout: waitLimit });
    assert.equal(page.url(), `${new URL(m.address).origin}/`);
    await context.close();
  } finally {
    await m.stop();
    rmSync(stubs, { recursive: true, force: true });
  }
});

test('after three wrong admin passwords the page shows the wait and the next answer waits for it', async () => {
  const m = await startMonitor();
  try {
    const page = await openPageIn(browser, m.address);
    const listening = run('talvero-unit', ['--port', String(m.port), 'ping', '--unit', '0031', '--listen', '15']);
    await listening.waitFor('Answer: Ack');
    await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
    await page.getByRole('gridcell', { name: '0031', exact: true }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Reset Device', exact: true }).click();
    const prompt = page.getByRole('dialog', { name: 'Security Options' });
    for (let i = 0; i < 3; ++i) {
      await prompt.getByRole('textbox').fill(`wrong-${i}`);
      await prompt.getByRole('button', { name: 'OK' }).click();
      const error = page.getByRole('dialog', { name: 'Incorrect password.' });
      await error.getByRole('button', { name: 'OK' }).click();
      await prompt.getByRole('textbox').waitFor();
    }
    const wait = prompt.getByRole('status');
    await wait.getByText(/^Too many wrong passwords: the next one is taken in 1 s\.$/).waitFor({ timeout: waitLimit });
    assert.equal(await prompt.getByRole('button', { name: 'OK' }).isDisabled(), true);
    await prompt.getByRole('textbox').fill('9873');
    await screenshot(page, 'monitor-password-wait');
    await wait.waitFor({ state: 'detached', timeout: waitLimit });
    await prompt.getByRole('button', { name: 'OK' }).click();
    await listening.waitFor('Then:');
    listening.kill('SIGTERM');

    const imp = readFileSync(path.join(m.home, 'Log', 'Imp_msg.log'), 'latin1');
    assert.equal(imp.match(/Wrong admin password for "Reset Device", unit 0031, page connection \d+ from 127\.0\.0\.1:\d+/g).length, 3);
    assert.ok(!imp.includes('wrong-'), 'the typed text stays out of the log');
  } finally {
    await m.stop();
  }
});

test('over HTTPS with a certificate made now the page signs in; off loopback plain HTTP is refused', async () => {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'talvero-tls-'));
  const cert = path.join(folder, 'ui.crt');
  const key = path.join(folder, 'ui.key');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert], { stdio: 'ignore' });
  const m = await startMonitor({ args: ['--ui-cert', cert, '--ui-key', key] });
  try {
    assert.match(m.address, /^https:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}$/);
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    await page.goto(m.address);
    await page.getByText('connected', { exact: true }).waitFor({ timeout: waitLimit });
    assert.equal(page.url(), `${new URL(m.address).origin}/`);
    await screenshot(page, 'access-https');
    await context.close();

    const plain = run('talvero', ['--monitor', '--home', m.home, '--ui', '192.0.2.1:33666']);
    const [code] = await once(plain, 'exit');
    assert.equal(code, 2);
    assert.match(plain.output, /--ui-cert FILE --ui-key FILE/);
  } finally {
    await m.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
