// The service console in Debian's Chromium: the real `talvero` without a mode
// on a temporary home. No service manager can be reached here, so the console
// offers only Run Application, which turns its page into the monitor.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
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

// No system bus: the console must say it cannot reach the service manager.
const environment = {
  ...process.env,
  DISPLAY: '',
  WAYLAND_DISPLAY: '',
  DBUS_SYSTEM_BUS_ADDRESS: 'unix:path=/nonexistent/talvero-test-bus',
};

async function startConsole(home) {
  const uiPort = await freePort();
  const program = run('talvero', ['--home', home, '--dev-dir', path.join(home, 'dev'), '--ui', `127.0.0.1:${uiPort}`], {
    env: environment,
  });
  program.exited = once(program, 'exit');
  return program;
}

// A console on the home, its page open and showing that no service manager
// answers; a console that gets no further is stopped and its home removed.
async function openStartedConsole(home) {
  const program = await startConsole(home);
  try {
    await program.waitFor('#token=');
    const page = await openPageIn(browser, program.output.split('\n')[0].trim());
    await page.getByText('Service Status:  Failed to check Services Manager.', { exact: true }).waitFor();
    return { program, page };
  } catch (error) {
    await stopConsole(program, home);
    throw error;
  }
}

async function stopConsole(program, home) {
  if (program.exitCode === null) {
    program.kill('SIGTERM');
    await program.exited;
  }
  rmSync(home, { recursive: true, force: true });
}

async function secondConsoleIsRefused(home) {
  const second = await startConsole(home);
  const [code] = await second.exited;
  assert.equal(code, 1, second.output);
  assert.equal(second.output, 'The other instance of "Corvane Console" is running.\r\n');
}

test('the console shows what it can do, allows one console, and its Run Application runs the monitor until it closes', async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'talvero-console-'));
  mkdirSync(path.join(home, 'dev'));
  mkdirSync(path.join(home, 'Resources'));
  writeFileSync(path.join(home, 'Talvero.ini'), settings(await freePort()));
  const program = await startConsole(home);
  try {
    await program.waitFor('#token=');
    const page = await openPageIn(browser, program.output.split('\n')[0].trim());
    await page.getByRole('heading', { name: 'Corvane Console' }).waitFor();
    const service = page.getByText('Service Status:  Failed to check Services Manager.', { exact: true });
    await service.waitFor({ timeout: waitLimit });
    await page.getByText('Application Status:  Enabled', { exact: true }).waitFor();
    assert.match(await page.title(), /^Corvane Console - Failed to check Services Manager\.$/);
    assert.equal(await page.getByRole('button', { name: 'Run Application' }).isEnabled(), true);
    for (const name of ['Install Service', 'Uninstall Service', 'Start Service', 'Stop Service']) {
      assert.equal(await page.getByRole('button', { name, exact: true }).isDisabled(), true, name);
    }
    assert.equal(await page.getByRole('button', { name: 'Help' }).isEnabled(), true);
    for (const hint of [
      'New Error while running service. Click to view log',
      'New Important Message while running service. Click to view log',
    ]) {
      assert.equal(await page.getByRole('button', { name: hint }).count(), 0, hint);
    }
    await screenshot(page, 'console');

    await secondConsoleIsRefused(home);

    await page.getByRole('button', { name: 'Help' }).click();
    const chooser = page.getByRole('dialog', { name: 'Help Options' });
    await chooser.getByRole('button', { name: 'EN' }).click();
    await page.getByRole('dialog', { name: 'Help file is missing.' }).getByRole('button', { name: 'OK' }).click();
    await page.keyboard.press('Escape');
    await chooser.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Run Application' }).click();
    await page.waitForURL((url) => url.pathname === '/', { timeout: waitLimit });
    await page.getByText('connected', { exact: true }).waitFor({ timeout: waitLimit });
    await page.getByRole('tab', { name: 'All Msg' }).waitFor({ timeout: waitLimit });
    // The monitor's title; no station runs here, so its lost output may lead it.
    assert.match(await page.title(), /(^|- )Corvane Talvero \(v2\.0\.00\)$/);
    await page.getByLabel('All Msg', { exact: true }).getByText('Application started..').waitFor({ timeout: waitLimit });
    await screenshot(page, 'console-run-application');

    await secondConsoleIsRefused(home);

    await page.getByRole('button', { name: 'Close' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Yes' }).click();
    await page.getByText('The monitor has closed.').waitFor({ timeout: waitLimit });
    const [code] = await program.exited;
    assert.equal(code, 0, program.output);
    assert.deepEqual(page.problems, []);
  } finally {
    await stopConsole(program, home);
  }
});

test('the close button ends the console and tells the page', async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'talvero-console-'));
  const { program, page } = await openStartedConsole(home);
  try {
    await page.getByRole('button', { name: 'Close' }).click();
    await page.getByText('The console has closed.').waitFor({ timeout: waitLimit });
    const [code] = await program.exited;
    assert.equal(code, 0, program.output);
    assert.deepEqual(page.problems, []);
  } finally {
    await stopConsole(program, home);
  }
});

// Every status the console can show, the longest ones beside both indicators
// and a script's failure reason: the fixed window must show each one whole.
const statusTexts = [
  'Service Status:  Failed to check Services Manager.',
  'Service Status:  Not installed.',
  'Service Status:  [Installed] Failed to check service status.',
  'Service Status:  [Installed] Start Pending...',
  'Service Status:  [Installed] Running.',
  'Service Status:  [Installed] Not Running.',
  'Service Status:  Installing service...',
  'Service Status:  Uninstalling service...',
  'Service Status:  Service installed successfully.',
  'Service Status:  Service uninstalled successfully.',
  'Service Status:  Failed to install service.',
  'Service Status:  Failed to uninstall service.',
  'Service Status:  Service start failed [Can not run Services Manager]',
  'Service Status:  Service start failed [Service not installed]',
  'Service Status:  Service start failed [Can not check current service status]',
  'Service Status:  Service start failed [Can not start service]',
  'Service Status:  Service is already running.',
  'Service Status:  Service start pending...',
  'Service Status:  Service started.',
  'Service Status:  Failed to Stop [Can not run Services Manager]',
  'Service Status:  Failed to Stop [Service not installed]',
  'Service Status:  Failed to Stop [Can not check current service status]',
  'Service Status:  Not Running.',
  'Service Status:  Failed to Stop.',
  'Service Status:  Service stop pending...',
  'Service Status:  Service stopped.',
  'Service Status:  Enabled.',
  'Service Status:  Disabled.',
];

// The longest line a running node of a pair tells systemd: not receiving,
// answering with Nack, its output silent on the backup, lines waiting, its
// partner silent.
const longestServiceLine =
  'Not receiving alarms: port 33000 busy; NEW ALARMS ANSWERED WITH NACK: the store cannot be reached; ' +
  'station output ON BACKUP 127.0.0.1:40000 SILENT; 65535 lines waiting (oldest 23 h 59 min); ' +
  'Node receiver-a standby, node receiver-b writes to the monitoring software; node receiver-b SILENT FOR 23 h 59 min';

test('every status text is shown whole in the fixed window, with both indicators and a failure reason', async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'talvero-console-'));
  const { program, page } = await openStartedConsole(home);
  try {
    await page.setViewportSize({ width: 1366, height: 768 });
    const cut = await page.evaluate(([texts, serviceLine]) => {
      const problems = [];
      for (const indicators of [false, true]) {
        for (const service of texts) {
          showView({
            application: 'Application Status:  Disabled.',
            service,
            serviceLine,
            // The longest a script's failure can be: its last error line is cut at 100 bytes.
            reason: `uninstall.sh ended with exit code 127: ${'W'.repeat(100)}`,
            enabled: {},
            errorIndicator: indicators,
            importantIndicator: indicators,
            busy: false,
            applicationRunning: false,
          });
          // The window grows with its lines: measured again for each view.
          const window = document.querySelector('.console-window').getBoundingClientRect();
          if (window.bottom > innerHeight) problems.push(`the window leaves the page (${service})`);
          for (const id of ['application', 'service', 'serviceLine', 'reason']) {
            const line = document.getElementById(id);
            const box = line.getBoundingClientRect();
            if (line.scrollWidth > line.clientWidth || box.right > window.right || box.bottom > window.bottom) {
              problems.push(`${line.textContent} (indicators ${indicators})`);
            }
          }
        }
      }
      // Left on the page for the screenshot: the longest text beside both indicators.
      showView({
        application: 'Application Status:  Enabled',
        service: 'Service Status:  Service start failed [Can not check current service status]',
        reason: 'install.sh ended with exit code 1',
        enabled: {},
        errorIndicator: true,
        importantIndicator: true,
        busy: false,
        applicationRunning: false,
      });
      return problems;
    }, [statusTexts, longestServiceLine]);
    assert.deepEqual(cut, []);
    await screenshot(page, 'console-long-status');
    // A node of a pair, running: its own line under the console's two.
    await page.evaluate((serviceLine) => {
      showView({
        application: 'Application Status:  Disabled',
        service: 'Service Status:  [Installed] Running.',
        serviceLine,
        reason: '',
        enabled: { 'Stop Service': true },
        errorIndicator: false,
        importantIndicator: false,
        busy: false,
        applicationRunning: false,
      });
    }, longestServiceLine);
    await page.getByText(longestServiceLine, { exact: true }).waitFor();
    await screenshot(page, 'console-pair-line');
    assert.deepEqual(page.problems, []);
  } finally {
    await stopConsole(program, home);
  }
});
