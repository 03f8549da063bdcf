// The service console in Debian's Chromium against a real systemd: the console
// runs inside the container the real-systemd test booted, as root in its own
// folder beside the program, and its buttons install, start, stop and
// uninstall TalveroService there. Started by tests/systemd/real_systemd_test.sh:
//
//   TALVERO_CONTAINER_LEADER  the pid of the container's systemd
//   TALVERO_CONSOLE_DIR       the folder inside with talvero, install.sh, uninstall.sh
//   TALVERO_OPERATOR          a member of talvero-operators inside, once the
//                             package is installed: its console starts and stops it

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { freePort, launchBrowser, openPageIn, screenshot, waitLimit } from '../browser/support.mjs';

const leader = process.env.TALVERO_CONTAINER_LEADER;
const folder = process.env.TALVERO_CONSOLE_DIR;
const operator = process.env.TALVERO_OPERATOR;
const unitFile = '/etc/systemd/system/TalveroService.service';
const buttons = ['Run Application', 'Install Service', 'Uninstall Service', 'Start Service', 'Stop Service'];
// The service's start and stop on systemd, and the console's 5 s refresh.
const serviceLimit = 30_000;

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

function inside(...command) {
  return execFileSync('nsenter', ['-t', leader, '-a', '--', ...command], { encoding: 'utf8' }).trim();
}

function activeState() {
  return inside('systemctl', 'show', '-p', 'ActiveState', '--value', 'TalveroService.service');
}

// Every pair of status lines the page shows, in order, however briefly.
function recordStatusLines() {
  window.statusSeen = [];
  document.addEventListener('DOMContentLoaded', () => {
    const record = () => {
      const line = `${document.getElementById('application').textContent} | ${document.getElementById('service').textContent}`;
      if (window.statusSeen.at(-1) !== line) window.statusSeen.push(line);
    };
    record();
    new MutationObserver(record).observe(document.querySelector('.status-lines'), {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
}

function openConsole(address) {
  return openPageIn(browser, address, recordStatusLines);
}

// The lines and the buttons the console shows once an operation has ended. The
// status line may come a view before the one that ends the operation (and gives
// the buttons back), so the buttons are waited for briefly, then checked.
async function shows(page, application, service, enabled, limit = serviceLimit) {
  await page.getByText(service, { exact: true }).waitFor({ timeout: limit });
  const states = () =>
    Promise.all(buttons.map((name) => page.getByRole('button', { name, exact: true }).isEnabled()));
  const wanted = buttons.map((name) => enabled.includes(name));
  for (let tries = 0; tries < 20 && (await states()).some((on, i) => on !== wanted[i]); ++tries) {
    await page.waitForTimeout(50);
  }
  assert.equal(await page.locator('#application').textContent(), application, service);
  assert.equal(await page.locator('#service').textContent(), service);
  const found = await states();
  buttons.forEach((name, i) => assert.equal(found[i], wanted[i], `${service}: ${name} enabled`));
}

const dropInFolder = `${unitFile}.d`;

// An administrator's drop-in for the unit, in force at once.
function dropIn(text) {
  inside('sh', '-c', `mkdir -p ${dropInFolder} && printf '%s\\n' "$1" > ${dropInFolder}/test.conf && systemctl daemon-reload`, 'sh', text);
}

function noDropIns() {
  inside('sh', '-c', `rm -rf ${dropInFolder} && systemctl daemon-reload`);
}

function seen(page) {
  return page.evaluate(() => window.statusSeen);
}

// Changes systemd behind the console's back and presses a button before the
// console's own refresh catches up; when the refresh wins the race (the button
// is no longer enabled), the change is undone and tried again.
async function pressAfter(page, button, change, undo) {
  for (let attempt = 0; attempt < 5; attempt++) {
    change();
    if (await page.getByRole('button', { name: button, exact: true }).isEnabled()) {
      await page.getByRole('button', { name: button, exact: true }).click();
      return;
    }
    undo();
    await page.waitForTimeout(6_000);
  }
  assert.fail(`${button} was never enabled right after the change`);
}

// The console inside the container; its page's address once it printed it.
async function startConsole(command) {
  const uiPort = await freePort();
  const program = spawn('nsenter', ['-t', leader, '-a', '--', ...command, '--ui', `127.0.0.1:${uiPort}`], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  program.output = '';
  program.stdout.on('data', (chunk) => (program.output += chunk));
  program.stderr.on('data', (chunk) => (program.output += chunk));
  program.exited = once(program, 'exit');
  const started = Date.now();
  while (!program.output.includes('#token=')) {
    if (program.exitCode !== null || Date.now() - started > waitLimit) {
      await stopConsole(program);
      assert.fail(`no address from the console:\n${program.output}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  program.address = program.output.split('\n').find((line) => line.includes('#token=')).trim();
  return program;
}

async function stopConsole(program) {
  if (program.exitCode !== null) return;
  try {
    // nsenter's child is the console (or runuser, which passes the signal on).
    const child = execFileSync('ps', ['-o', 'pid=', '--ppid', String(program.pid)], { encoding: 'utf8' });
    process.kill(Number(child.trim()), 'SIGTERM');
  } catch {
    // It ended meanwhile; the container's end takes what is left.
  }
  await program.exited;
}

async function closeConsole(page, program) {
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await page.getByText('The console has closed.').waitFor({ timeout: waitLimit });
  const [code] = await program.exited;
  assert.equal(code, 0, program.output);
  assert.deepEqual(page.problems, []);
}

test('the console installs, starts, stops and uninstalls the service on a real systemd', { skip: !(leader && folder) && 'no container with a console folder' }, async () => {
  const program = await startConsole([`${folder}/talvero`]);
  try {
    const page = await openConsole(program.address);
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Not installed.', ['Run Application', 'Install Service']);
    const notInstalled = ['Run Application', 'Install Service'];
    const stopped = ['Run Application', 'Uninstall Service', 'Start Service'];

    // An install script that is not there.
    inside('mv', `${folder}/install.sh`, `${folder}/install.sh.away`);
    await page.getByRole('button', { name: 'Install Service', exact: true }).click();
    await page.getByRole('dialog', { name: 'Error launching the instaler!' }).getByRole('button', { name: 'OK' }).click();
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Failed to install service.', notInstalled);
    inside('mv', `${folder}/install.sh.away`, `${folder}/install.sh`);

    // A drop-in systemd would not take: the install fails and leaves no unit.
    dropIn('[Service]\nRestartSecs=5');
    await page.getByRole('button', { name: 'Install Service', exact: true }).click();
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Failed to install service.', notInstalled);
    assert.ok((await seen(page)).includes('Application Status:  Enabled | Service Status:  Installing service...'), (await seen(page)).join('\n'));
    assert.equal(inside('sh', '-c', `test -e ${unitFile} && echo left || echo none`), 'none');
    assert.match(program.output, /test\.conf/);
    noDropIns();

    await page.getByRole('button', { name: 'Install Service', exact: true }).click();
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Service installed successfully.', stopped);
    assert.equal(inside('systemctl', 'is-enabled', 'TalveroService.service'), 'enabled');
    assert.match(inside('cat', unitFile), new RegExp(`^ExecStart=${folder}/talvero --service$`, 'm'));
    assert.equal(activeState(), 'inactive');

    // systemd refuses the start job.
    dropIn('[Unit]\nRefuseManualStart=yes');
    await page.getByRole('button', { name: 'Start Service', exact: true }).click();
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Service start failed [Can not start service]', stopped);
    assert.equal(activeState(), 'inactive');
    noDropIns();

    await page.getByRole('button', { name: 'Start Service', exact: true }).click();
    await shows(page, 'Application Status:  Disabled.', 'Service Status:  Service started.', ['Stop Service']);
    assert.ok((await seen(page)).includes('Application Status:  Disabled | Service Status:  Service start pending...'), (await seen(page)).join('\n'));
    assert.equal(activeState(), 'active');
    await shows(page, 'Application Status:  Disabled', 'Service Status:  [Installed] Running.', ['Stop Service']);
    await screenshot(page, 'console-real-systemd-running');

    // systemd refuses the stop job: the buttons stay.
    dropIn('[Unit]\nRefuseManualStop=yes');
    await page.getByRole('button', { name: 'Stop Service', exact: true }).click();
    await shows(page, 'Application Status:  Disabled', 'Service Status:  Failed to Stop.', ['Stop Service']);
    assert.equal(activeState(), 'active');
    noDropIns();

    // Its unit file removed while it runs: Stop finds no service to open.
    const unitText = inside('cat', unitFile);
    const removeUnit = () => inside('sh', '-c', `rm ${unitFile} && systemctl daemon-reload`);
    const restoreUnit = () => inside('sh', '-c', `printf '%s\\n' "$1" > ${unitFile} && systemctl daemon-reload`, 'sh', unitText);
    await pressAfter(page, 'Stop Service', removeUnit, restoreUnit);
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Failed to Stop [Service not installed]', notInstalled);
    assert.equal(activeState(), 'active');
    restoreUnit();
    await shows(page, 'Application Status:  Disabled', 'Service Status:  [Installed] Running.', ['Stop Service']);

    // Stopped behind its back: no stop request, the state as it is.
    await pressAfter(
      page,
      'Stop Service',
      () => inside('systemctl', 'stop', 'TalveroService.service'),
      () => inside('systemctl', 'start', 'TalveroService.service'),
    );
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Not Running.', ['Run Application', 'Uninstall Service', 'Start Service']);
    assert.equal(activeState(), 'inactive');

    // Started behind its back.
    await pressAfter(
      page,
      'Start Service',
      () => inside('systemctl', 'start', 'TalveroService.service'),
      () => inside('systemctl', 'stop', 'TalveroService.service'),
    );
    await shows(page, 'Application Status:  Disabled', 'Service Status:  Service is already running.', ['Stop Service']);
    assert.equal(activeState(), 'active');

    await page.getByRole('button', { name: 'Stop Service', exact: true }).click();
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Service stopped.', ['Run Application', 'Uninstall Service', 'Start Service']);
    assert.ok((await seen(page)).includes('Application Status:  Disabled | Service Status:  Service stop pending...'), (await seen(page)).join('\n'));
    assert.equal(activeState(), 'inactive');
    await shows(page, 'Application Status:  Enabled', 'Service Status:  [Installed] Not Running.', ['Run Application', 'Uninstall Service', 'Start Service']);

    // Its unit removed behind its back: Start finds no service.
    await pressAfter(page, 'Start Service', removeUnit, restoreUnit);
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Service start failed [Service not installed]', ['Run Application', 'Install Service']);
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Not installed.', ['Run Application', 'Install Service']);

    await page.getByRole('button', { name: 'Install Service', exact: true }).click();
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Service installed successfully.', [
      'Run Application', 'Uninstall Service', 'Start Service',
    ]);
    // An uninstall that cannot stop the service fails and leaves it registered.
    dropIn('[Unit]\nRefuseManualStop=yes');
    await page.getByRole('button', { name: 'Uninstall Service', exact: true }).click();
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Failed to uninstall service.', stopped);
    assert.equal(inside('systemctl', 'is-enabled', 'TalveroService.service'), 'enabled');
    noDropIns();

    await page.getByRole('button', { name: 'Uninstall Service', exact: true }).click();
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Service uninstalled successfully.', ['Run Application', 'Install Service']);
    assert.ok((await seen(page)).includes('Application Status:  Enabled | Service Status:  Uninstalling service...'), (await seen(page)).join('\n'));
    assert.equal(inside('sh', '-c', `test -e ${unitFile} && echo left || echo gone`), 'gone');
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Not installed.', ['Run Application', 'Install Service']);

    await closeConsole(page, program);
  } finally {
    await stopConsole(program);
  }
});

test('an operator without root starts and stops the packaged service from the console', { skip: !(leader && operator) && 'no container with an operator' }, async () => {
  const program = await startConsole(['runuser', '-u', operator, '--', '/usr/bin/talvero', '--home', '/var/lib/talvero']);
  try {
    const page = await openConsole(program.address);
    await shows(page, 'Application Status:  Disabled', 'Service Status:  [Installed] Running.', ['Stop Service']);
    await page.getByRole('button', { name: 'Stop Service', exact: true }).click();
    await shows(page, 'Application Status:  Enabled', 'Service Status:  Service stopped.', ['Run Application', 'Uninstall Service', 'Start Service']);
    assert.equal(activeState(), 'inactive');
    await page.getByRole('button', { name: 'Start Service', exact: true }).click();
    await shows(page, 'Application Status:  Disabled.', 'Service Status:  Service started.', ['Stop Service']);
    assert.equal(activeState(), 'active');
    await closeConsole(page, program);
  } finally {
    await stopConsole(program);
  }
});
