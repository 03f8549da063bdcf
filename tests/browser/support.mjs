// What the browser tests share: the browser, free ports, the receiver's
// settings, processes whose output is gathered, a monitor on a home of its
// own, waits, pages and screenshots.
//
//   TALVERO_BIN          the folder of talvero, talvero-unit, talvero-station (build/release)
//   TALVERO_SCREENSHOTS  where the screenshots go (build/browser-screenshots)

import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import dgram from 'node:dgram';
import { once } from 'node:events';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const bin = process.env.TALVERO_BIN ?? path.join(root, 'build/release');
export const screenshotDir = process.env.TALVERO_SCREENSHOTS ?? path.join(root, 'build/browser-screenshots');
export const waitLimit = 10_000;

// Debian's Chromium, headless, with nothing that reaches out to the network.
export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Whether the port can be had now, on every address, for TCP and for UDP.
async function bindsOn(port) {
  const tcp = await new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '0.0.0.0', () => server.close(() => resolve(true)));
  });
  if (!tcp) return false;
  return new Promise((resolve) => {
    const socket = dgram.createSocket('udp4');
    socket.once('error', () => {
      socket.close();
      resolve(false);
    });
    socket.bind(port, '0.0.0.0', () => socket.close(() => resolve(true)));
  });
}

// A port for a server of a test. Drawn at random below the kernel's range for
// outgoing connections (32768 and up), so that neither another test drawing at
// the same moment nor the local end of a browser's connection takes it first.
export async function freePort() {
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    if (await bindsOn(port)) return port;
  }
  throw new Error('no free port');
}

export function settings(port) {
  return [
    `TcpUdpSrvPort=${port}`, 'SerialPort=COM1', 'CommTrouble1=15', 'CommTrouble2=60',
    'CommTrouble3=240', 'CommTrStartUpDelay=7', 'PingInvToMonitSoft=30', 'EncrMarker=0',
    'AutoStartUp=0', 'SystemTray=0', 'PlaySounds=0', 'ReceiverNumber=7', 'LineNumber=7',
    'EncryptionKey=9873', '',
  ].join('\r\n');
}

// A unit database of 65,536 records of 40 bytes with these units in use:
// { unit, account, flags } (the communication-trouble flags at byte 2).
export function unitDatabase(units) {
  const db = Buffer.alloc(65536 * 40);
  for (const { unit, account, flags } of units) {
    const at = unit * 40;
    db[at] = 1;
    db[at + 2] = flags;
    db.write(account, at + 30, 'latin1');
  }
  return db;
}

// A process whose output is gathered; waitFor resolves once it holds a text.
export function run(program, args, options = {}) {
  const child = spawn(path.join(bin, program), args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  child.output = '';
  child.stdout.on('data', (chunk) => {
    child.output += chunk;
  });
  child.stderr.on('data', (chunk) => {
    child.output += chunk;
  });
  child.waitFor = (text, limit = waitLimit) =>
    new Promise((resolve, reject) => {
      const started = Date.now();
      const look = () => {
        if (child.output.includes(text)) resolve(child.output);
        else if (Date.now() - started > limit) reject(new Error(`${program}: no "${text}" in:\n${child.output}`));
        else setTimeout(look, 25);
      };
      look();
    });
  return child;
}

// A monitor on a temporary home of its own (talvero-NAME-…) and ports of its
// own, without a display:
//   ini          the text of Talvero.ini for the alarm port
//   db           the unit database, Talvero.db
//   custom       the text of Talvero_cc.ini
//   keys         the keys file of the standard panels, which it then receives
//                on a port of its own (panelPort)
//   station      how talvero-station, linked as COM1, answers (the station)
//   devices      names of serial devices it finds in its device folder
//   beforeStart  runs with the alarm port before the monitor starts
export async function startMonitor({
  name = 'monitor',
  ini = settings,
  db = null,
  custom = null,
  keys = null,
  station = null,
  devices = [],
  beforeStart = async () => {},
} = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), `talvero-${name}-`));
  const dev = path.join(home, 'dev');
  mkdirSync(dev);
  for (const device of devices) writeFileSync(path.join(dev, device), '');
  mkdirSync(path.join(home, 'Resources'));
  const port = await freePort();
  writeFileSync(path.join(home, 'Talvero.ini'), ini(port));
  if (db !== null) writeFileSync(path.join(home, 'Talvero.db'), db);
  if (custom !== null) writeFileSync(path.join(home, 'Talvero_cc.ini'), custom);
  let stationProcess = null;
  if (station !== null) {
    stationProcess = run('talvero-station', ['--link', path.join(dev, 'COM1'), '--answer', station]);
    await stationProcess.waitFor('COM1');
  }
  await beforeStart(port);
  const args = ['--monitor', '--home', home, '--dev-dir', dev, '--ui', `127.0.0.1:${await freePort()}`];
  let panelPort = null;
  if (keys !== null) {
    const keysFile = path.join(home, 'Talvero_dc09.ini');
    writeFileSync(keysFile, keys);
    chmodSync(keysFile, 0o600);
    panelPort = await freePort();
    args.push('--dc09-port', String(panelPort));
  }
  const monitor = run('talvero', args, { env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '' } });
  await monitor.waitFor('#token=');
  return {
    home,
    port,
    panelPort,
    address: monitor.output.split('\n')[0].trim(),
    monitor,
    station: stationProcess,
    async stop() {
      for (const child of [monitor, stationProcess]) {
        if (child && child.exitCode === null) {
          child.kill('SIGTERM');
          await once(child, 'exit');
        }
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until check() holds, looking again every `every` ms.
export async function until(check, limit = waitLimit, every = 25) {
  const started = Date.now();
  while (!(await check())) {
    if (Date.now() - started > limit) throw new Error(`not within ${limit} ms: ${check}`);
    await pause(every);
  }
}

// initScript, when given, runs in the page before its own scripts.
export async function openPageIn(browser, address, initScript = null) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 760 } });
  if (initScript) {
    await context.addInitScript(initScript);
  }
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(error.message));
  page.on('console', (message) => message.type() === 'error' && page.problems.push(message.text()));
  await page.goto(address);
  await page.getByText('connected', { exact: true }).waitFor({ timeout: waitLimit });
  return page;
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}
