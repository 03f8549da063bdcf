// The operator monitor in Debian's Chromium: the real `talvero --monitor` on a
// temporary home, units played by talvero-unit over 127.0.0.1 and the
// monitoring software by talvero-station on a pseudo-terminal.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { freePort, launchBrowser, openPageIn, pause, run, screenshot, startMonitor, until, waitLimit } from './support.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const openPage = (address) => openPageIn(browser, address);

async function unit(port, ...args) {
  const child = run('talvero-unit', ['--port', String(port), ...args]);
  const [code] = await once(child, 'exit');
  return { code, output: child.output };
}

// Opens the context menu of a unit's row; the menu is named by its unit.
async function openMenu(page, unitText) {
  await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
  await page.getByRole('gridcell', { name: unitText, exact: true }).click({ button: 'right' });
  const opened = page.getByRole('menu', { name: `Unit ${unitText}`, exact: true });
  await opened.waitFor();
  return opened;
}

async function rowMenu(page, unitText, item) {
  await openMenu(page, unitText);
  await page.getByRole('menuitem', { name: item, exact: true }).click();
}

// A unit on TCP that reports once (a ping, or an alarm of the account when
// given) and then prints every frame it is sent.
async function listeningUnit(port, unitText, { account = null, seconds = 60 } = {}) {
  const frame = account ? ['alarm', '--account', account] : ['ping'];
  const listening = run('talvero-unit', ['--port', String(port), ...frame, '--unit', unitText, '--listen', String(seconds)]);
  await listening.waitFor('Answer: Ack');
  return listening;
}

// The bytes 4..7 of a command frame: the unit number in nibbles, low first.
function unitNibbles(unitText) {
  return [...unitText].reverse().map((digit) => `0${digit}`).join('');
}

test('an alarm reaches All Msg, the counters, the grid and the station; the filter finds units', async () => {
  const m = await startMonitor({ station: 'ack' });
  try {
    const page = await openPage(m.address);
    assert.equal(await page.title(), 'Corvane Talvero (v2.0.00)');
    const sent = await unit(m.port, 'alarm', '--unit', '0012', '--account', '1234', '--event', '1130', '--group', '01', '--zone', '005');
    assert.equal(sent.code, 0, sent.output);
    await m.station.waitFor('5077 181234E13001005');

    const all = page.getByLabel('All Msg', { exact: true });
    await all.getByText('[CID=E130-01-005]').waitFor({ timeout: waitLimit });
    await page.locator('#receiveMsg').getByText('1 ').waitFor({ timeout: waitLimit });
    await page.locator('#sendToMs').getByText('1 ').waitFor({ timeout: waitLimit });
    await screenshot(page, 'monitor-all-msg');

    await unit(m.port, 'ping', '--unit', '0013');
    await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
    const grid = page.getByRole('grid', { name: 'Test Time Monitor' });
    await grid.getByRole('columnheader', { name: 'Comm Tr. 1' }).waitFor();
    const row = grid.getByRole('row').filter({ has: page.getByRole('gridcell', { name: '0012', exact: true }) });
    await row.waitFor({ timeout: waitLimit });
    assert.match(await row.evaluate((node) => node.style.background), /rgb\(255, 255, 255\).*rgb\(222, 222, 222\)/);
    await row.getByRole('gridcell', { name: '1234' }).waitFor();
    await grid.getByRole('gridcell', { name: '0013', exact: true }).waitFor();

    await page.getByRole('textbox', { name: 'Filter' }).fill('1234');
    await grid.getByRole('gridcell', { name: '0013', exact: true }).waitFor({ state: 'detached', timeout: waitLimit });
    assert.equal(await grid.getByRole('gridcell', { name: '0012', exact: true }).count(), 1);
    assert.equal(await page.getByRole('textbox', { name: 'Filter' }).evaluate((node) => node.style.background), 'rgb(0, 255, 255)');
    await page.getByRole('textbox', { name: 'Filter' }).fill('');
    await grid.getByRole('gridcell', { name: '0013', exact: true }).waitFor({ timeout: waitLimit });
    await screenshot(page, 'monitor-test-time-monitor');
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});

test('Get Ping reaches a TCP unit as its bytes', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    const listening = run('talvero-unit', ['--port', String(m.port), 'ping', '--unit', '0021', '--listen', '8']);
    await listening.waitFor('Answer: Ack');
    await rowMenu(page, '0021', 'Get Ping');
    await listening.waitFor('Get Ping (9 b.): 0x24000000010200007D');
    await page.getByLabel('All Msg', { exact: true }).getByText('Send Cmd <Get Ping> to Unit 0021').waitFor();
    assert.equal(await page.getByRole('tab', { name: 'All Msg' }).getAttribute('aria-selected'), 'true');
    listening.kill('SIGTERM');
  } finally {
    await m.stop();
  }
});

test('a command for a unit that has gone waits in its Cmd list until cleared', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    await unit(m.port, 'ping', '--unit', '0051');
    await rowMenu(page, '0051', 'Get Ping');
    const row = page.getByRole('row').filter({ has: page.getByRole('gridcell', { name: '0051', exact: true }) });
    const cmd = row.locator('[aria-colindex="13"]');
    await cmd.getByText('1', { exact: true }).waitFor({ timeout: waitLimit });
    const popup = page.getByRole('dialog', { name: 'Send CMD' });
    const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.textContent);

    // By keyboard: C on the grid shows the pop-up with "exit" focused, so a
    // stray Enter closes it and clears nothing; the keys go back to the grid.
    await page.getByRole('grid', { name: 'Test Time Monitor' }).focus();
    await page.keyboard.press('c');
    await popup.getByRole('listitem').getByText('Get Ping').waitFor();
    assert.equal(await focused(), 'exit');
    await screenshot(page, 'cmd-popup-by-keyboard');
    await page.keyboard.press('Enter');
    await popup.waitFor({ state: 'detached' });
    assert.equal(await focused(), 'grid');
    await cmd.getByText('1', { exact: true }).waitFor();

    await cmd.click();
    await popup.getByRole('listitem').getByText('Get Ping').waitFor();
    await popup.getByRole('button', { name: 'Clear All Remembered Commands' }).click();
    await popup.waitFor({ state: 'detached' });
    await cmd.getByText('1', { exact: true }).waitFor({ state: 'detached', timeout: waitLimit });
  } finally {
    await m.stop();
  }
});

test('Reset Device asks the password again after a wrong one and Cancel sends nothing', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    const listening = run('talvero-unit', ['--port', String(m.port), 'ping', '--unit', '0031', '--listen', '8']);
    await listening.waitFor('Answer: Ack');
    await rowMenu(page, '0031', 'Reset Device');
    const prompt = page.getByRole('dialog', { name: 'Security Options' });
    await prompt.getByText('Please enter Admin Password:').waitFor();
    await prompt.getByText('Reset Device - Unit 0031', { exact: true }).waitFor();
    const entry = prompt.getByLabel('Please enter Admin Password:');
    assert.equal(await entry.getAttribute('type'), 'password', 'the password never shows');
    await screenshot(page, 'monitor-password');
    await entry.fill('wrong');
    await screenshot(page, 'monitor-password-typed');
    await prompt.getByRole('button', { name: 'OK' }).click();
    const error = page.getByRole('dialog', { name: 'Incorrect password.' });
    await error.getByText('Error').waitFor();
    await error.getByText('Reset Device - Unit 0031', { exact: true }).waitFor();
    await error.getByRole('button', { name: 'OK' }).click();
    await entry.waitFor();
    assert.equal(await entry.inputValue(), '', 'a fresh prompt');
    await prompt.getByRole('button', { name: 'Cancel' }).click();
    await prompt.waitFor({ state: 'detached' });
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.doesNotMatch(listening.output, /Then:/);
    assert.equal(await page.getByLabel('All Msg', { exact: true }).getByText('Send Cmd').count(), 0);

    // The right password sends it.
    await rowMenu(page, '0031', 'Reset Device');
    await entry.fill('9873');
    await prompt.getByRole('button', { name: 'OK' }).click();
    await listening.waitFor('Then:');
    listening.kill('SIGTERM');
  } finally {
    await m.stop();
  }
});

test('a settings edit restarts the listener on the new port', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    await page.getByRole('tab', { name: 'Settings' }).click();
    const next = await freePort();
    const field = page.getByRole('textbox', { name: 'TCP/UDP Server Port' });
    await field.fill(String(next));
    await field.press('Enter');
    await page.getByRole('tab', { name: 'All Msg' }).click();
    await page.getByLabel('All Msg', { exact: true }).getByText(`Server Listen TCP Port ${next}`).first().waitFor({ timeout: waitLimit });
    const answered = await unit(next, 'ping', '--unit', '0041');
    assert.equal(answered.code, 0, answered.output);
    assert.match(readFileSync(path.join(m.home, 'Talvero.ini'), 'latin1'), new RegExp(`TcpUdpSrvPort=${next}\r\n`));
    await screenshot(page, 'monitor-settings');
  } finally {
    await m.stop();
  }
});

test('the serial port is picked from the list or typed, and a value cell takes 7 characters', async () => {
  const m = await startMonitor({ devices: ['ttyUSB3', 'ttyS1'] });
  try {
    const page = await openPage(m.address);
    await page.getByRole('tab', { name: 'Settings' }).click();
    // The Key column is bold.
    const key = page.getByRole('rowheader', { name: 'Serial Port' });
    assert.equal(await key.evaluate((cell) => getComputedStyle(cell).fontWeight), '700');
    const serial = page.getByRole('combobox', { name: 'Serial Port' });
    assert.equal(await serial.inputValue(), 'COM1');
    const offered = await page.locator('#serialPortChoices option').evaluateAll((options) => options.map((o) => o.value));
    assert.deepEqual(offered, ['ttyS1', 'ttyUSB3']);
    // A name the machine does not list yet (an adapter still to be plugged in).
    await serial.fill('USB0');
    await serial.press('Tab');
    const ini = () => readFileSync(path.join(m.home, 'Talvero.ini'), 'latin1');
    const deadline = Date.now() + waitLimit;
    while (!ini().includes('SerialPort=USB0\r\n') && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.match(ini(), /SerialPort=USB0\r\n/);
    await screenshot(page, 'monitor-settings-serial-port');

    const port = page.getByRole('textbox', { name: 'TCP/UDP Server Port' });
    await port.fill('');
    await port.pressSequentially('123456789');
    assert.equal(await port.inputValue(), '1234567');
    // Put back before it is posted: the receiver stays on its port.
    await port.fill(String(m.port));
    await port.press('Tab');
    assert.match(ini(), new RegExp(`TcpUdpSrvPort=${m.port}\r\n`));
  } finally {
    await m.stop();
  }
});

test('closing asks first: unsent lines are counted, thresholds are saved', async () => {
  const m = await startMonitor({ station: 'none' });
  try {
    const page = await openPage(m.address);
    // The unanswered heartbeat stays the head of the queue; the alarm waits behind it.
    const alarm = await unit(m.port, 'alarm', '--unit', '0012');
    assert.equal(alarm.code, 0, alarm.output);
    await m.station.waitFor('[heartbeat]');

    await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
    const threshold = page.getByRole('textbox', { name: 'Comm Tr. 1 of unit 0012' });
    await threshold.fill('33');
    await threshold.press('Enter');

    await page.getByRole('button', { name: 'Close' }).click();
    const question = page.getByRole('dialog', { name: /^There are 2 unsent messages in Internal Buffer\./ });
    await question.waitFor({ timeout: waitLimit });
    await question.getByRole('button', { name: 'No' }).click();
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(m.monitor.exitCode, null, 'still running after No');

    await page.getByRole('button', { name: 'Close' }).click();
    await question.getByRole('button', { name: 'Yes' }).click();
    const [code] = await once(m.monitor, 'exit');
    assert.equal(code, 0);
    await page.getByText('The monitor has closed.').waitFor({ timeout: waitLimit });
    const saved = readFileSync(path.join(m.home, 'Resources', 'ctdata.dat'), 'latin1');
    assert.match(saved, /\n18:1:33\r\n/);
  } finally {
    await m.stop();
  }
});

test('with only the heartbeat queued the question is plain, and a stray Enter or Escape answers No', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    const question = page.getByRole('dialog', { name: 'Close application?' });
    for (const key of ['Enter', 'Escape']) {
      await page.getByRole('button', { name: 'Close' }).click();
      await question.getByText('Confirmation').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'No');
      await page.keyboard.press(key);
      await question.waitFor({ state: 'detached', timeout: waitLimit });
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(m.monitor.exitCode, null, `still running after ${key}`);
    }
    await page.getByRole('button', { name: 'Close' }).click();
    await question.getByRole('button', { name: 'Yes' }).click();
    const [code] = await once(m.monitor, 'exit');
    assert.equal(code, 0);
    const log = readFileSync(path.join(m.home, 'Log', 'All msg', `${new Date().toISOString().slice(0, 10)}.log`), 'latin1');
    assert.match(log, /Application closed\r\n\r\n$/);
  } finally {
    await m.stop();
  }
});

test('deleting a unit record takes Yes: Enter on the question keeps the record', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    const ping = await unit(m.port, 'ping', '--unit', '0012');
    assert.equal(ping.code, 0, ping.output);
    const row = page.getByRole('gridcell', { name: '0012', exact: true });
    await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
    await row.waitFor({ timeout: waitLimit });

    const question = page.getByRole('dialog', { name: 'Unit [0012] - Really Delete?' });
    await rowMenu(page, '0012', 'Delete');
    await question.waitFor({ timeout: waitLimit });
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'No');
    await page.keyboard.press('Enter');
    await question.waitFor({ state: 'detached', timeout: waitLimit });
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await row.count(), 1, 'the record is kept after Enter');

    await rowMenu(page, '0012', 'Delete');
    await question.getByRole('button', { name: 'Yes' }).click();
    await row.waitFor({ state: 'detached', timeout: waitLimit });
  } finally {
    await m.stop();
  }
});

// Another program on the units' port, TCP and UDP; closed by the function it gives back.
async function holdPort(port) {
  const server = net.createServer();
  const datagrams = dgram.createSocket('udp4');
  await new Promise((resolve) => server.listen(port, '0.0.0.0', resolve));
  await new Promise((resolve) => datagrams.bind(port, '0.0.0.0', resolve));
  return async () => {
    datagrams.close();
    await new Promise((resolve) => server.close(resolve));
  };
}

test('the status strip shows each fault in red with its time, in the title too, until it is over', async () => {
  let release = null;
  const m = await startMonitor({ beforeStart: async (port) => { release = await holdPort(port); } });
  try {
    const page = await openPage(m.address);
    const strip = page.getByRole('status', { name: 'Receiver status' });
    const receiving = strip.locator('[data-key="receiving"]');
    const output = strip.locator('[data-key="output"]');
    await receiving.getByText(`NOT RECEIVING ALARMS: port ${m.port} busy`).waitFor({ timeout: waitLimit });
    assert.match(await receiving.textContent(), /^\u26a0 NOT RECEIVING ALARMS: .* since \d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d$/);
    assert.match(await output.textContent(), /^\u26a0 Station output Serial Port COM1 LOST since /);
    assert.equal(await receiving.evaluate((node) => node.classList.contains('fault')), true);
    assert.match(await page.title(), /^\u26a0 NOT RECEIVING ALARMS: port \d+ busy - Corvane Talvero \(v2\.0\.00\)$/);
    await screenshot(page, 'monitor-status-faults');

    await release();
    await strip.getByText(`Receiving alarms on port ${m.port}`, { exact: true }).waitFor({ timeout: 15000 });
    assert.match(await page.title(), /^\u26a0 Station output Serial Port COM1 LOST - /);

  } finally {
    await m.stop();
  }
  const well = await startMonitor({ station: 'ack' });
  try {
    const page = await openPage(well.address);
    const strip = page.getByRole('status', { name: 'Receiver status' });
    await strip.getByText('Station output Serial Port COM1 up', { exact: true }).waitFor({ timeout: waitLimit });
    await strip.getByText(`Receiving alarms on port ${well.port}`, { exact: true }).waitFor();
    assert.equal(await strip.locator('.fault').count(), 0);
    assert.equal(await page.title(), 'Corvane Talvero (v2.0.00)');
    assert.match(await strip.textContent(), /Lines for the monitoring software: /);
    await screenshot(page, 'monitor-status-well');
  } finally {
    await well.stop();
  }
});

test('No Test Time runs on by itself, without Refresh', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    const ping = await unit(m.port, 'ping', '--unit', '0012');
    assert.equal(ping.code, 0, ping.output);
    await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
    const row = page.getByRole('row').filter({ has: page.getByRole('gridcell', { name: '0012', exact: true }) });
    const noTestTime = row.getByRole('gridcell').nth(4);
    await noTestTime.waitFor({ timeout: waitLimit });
    const first = await noTestTime.textContent();
    assert.match(first, /^0d\. 00:00:0\d$/);
    const deadline = Date.now() + 5000;
    while ((await noTestTime.textContent()) === first && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    const later = await noTestTime.textContent();
    assert.notEqual(later, first, 'No Test Time stood still');
    assert.ok(later > first, `${later} after ${first}`);
  } finally {
    await m.stop();
  }
});

test('the grid sorts by No Test Time and Last Test Time, re-sorts as units report, and keeps its current unit', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    // Reported in this order, a second apart: 0030 has been silent longest.
    for (const id of ['0030', '0010', '0020']) {
      const ping = await unit(m.port, 'ping', '--unit', id);
      assert.equal(ping.code, 0, ping.output);
      await pause(1100);
    }
    await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
    const units = () => page.locator('#gridBody .grid-row').evaluateAll((rows) => rows
      .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
      .map((row) => row.querySelector('.unit-cell span').textContent));
    const header = (caption) => page.getByRole('columnheader', { name: caption });
    await until(async () => (await units()).join() === '0010,0020,0030');
    assert.equal(await header('Unit ID').getAttribute('aria-sort'), 'ascending');
    await page.getByRole('gridcell', { name: '0020', exact: true }).click();

    await header('No Test Time').click();
    await until(async () => (await units()).join() === '0030,0010,0020');
    assert.equal(await header('No Test Time').getAttribute('aria-sort'), 'descending');
    assert.equal(await header('Unit ID').getAttribute('aria-sort'), 'none');
    assert.equal(await page.getByRole('combobox', { name: 'Sort' }).inputValue(), 'noTestTime:desc');
    const current = page.locator('#gridBody .grid-row.selected .unit-cell span').first();
    assert.equal(await current.textContent(), '0020', 'the current unit stays current');
    await screenshot(page, 'monitor-grid-sorted');

    // The longest-silent unit reports: it moves to the end within a second or so.
    const ping = await unit(m.port, 'ping', '--unit', '0030');
    assert.equal(ping.code, 0, ping.output);
    await until(async () => (await units()).join() === '0010,0020,0030');

    await header('No Test Time').click();
    await until(async () => (await units()).join() === '0030,0020,0010');
    assert.equal(await header('No Test Time').getAttribute('aria-sort'), 'ascending');

    await page.getByRole('combobox', { name: 'Sort' }).selectOption({ label: 'Last Test Time, oldest first' });
    await until(async () => (await units()).join() === '0010,0020,0030');
    assert.equal(await header('Last Test Time').getAttribute('aria-sort'), 'ascending');

    // Unit order is the order the last sort showed too: the mark tells when
    // the receiver's answer has come.
    await header('Unit ID').click();
    await until(async () => (await header('Unit ID').getAttribute('aria-sort')) === 'ascending');
    assert.equal(await header('Last Test Time').getAttribute('aria-sort'), 'none');
    await until(async () => (await units()).join() === '0010,0020,0030');
    assert.equal(await current.textContent(), '0020');
  } finally {
    await m.stop();
  }
});

test('a command reaches the unit chosen though a row appears above it while its menu is open', async () => {
  const m = await startMonitor({ custom: 'Relay on=0x0101\r\n' });
  try {
    const page = await openPage(m.address);
    const u20 = await listeningUnit(m.port, '0020');
    const u30 = await listeningUnit(m.port, '0030', { account: '1234' });
    const grid = page.getByRole('grid', { name: 'Test Time Monitor' });
    const rowOf = (unitText) => grid.getByRole('row').filter({ has: page.getByRole('gridcell', { name: unitText, exact: true }) });

    // Each time: the menu opens on 0030, a unit reports for the first time
    // and gets a row above it, then the operator chooses.
    const cases = [
      { newUnit: '0005', items: ['Get Ping'], code: '24' },
      { newUnit: '0004', items: ['Disarm/Arm', 'Disarm [Part 1]'], code: '27', password: 'Disarm [Part 1]' },
      { newUnit: '0003', items: ['Custom Cmd', 'Relay on'], code: '2D' },
    ];
    const units = ['0020', '0030'];
    // The row of 0030 stands where its unit number puts it (aria-rowindex counts the header).
    const placeOf30 = () => String(units.sort().indexOf('0030') + 2);
    const arrive = async (unitText) => {
      const arrived = await unit(m.port, 'ping', '--unit', unitText);
      assert.equal(arrived.code, 0, arrived.output);
      units.push(unitText);
      await rowOf(unitText).waitFor({ timeout: waitLimit });
      await until(async () => (await rowOf('0030').getAttribute('aria-rowindex')) === placeOf30());
    };
    for (const [n, step] of cases.entries()) {
      const opened = await openMenu(page, '0030');
      assert.equal(await rowOf('0030').getAttribute('aria-rowindex'), placeOf30());
      await opened.getByText('Unit 0030 [Account 1234]', { exact: true }).waitFor();
      if (n === 0) await screenshot(page, 'monitor-menu-unit');
      await arrive(step.newUnit);
      assert.equal(await opened.isVisible(), true, 'the menu is still open');
      for (const item of step.items) await page.getByRole('menuitem', { name: item, exact: true }).click();
      if (step.password) {
        const prompt = page.getByRole('dialog', { name: 'Security Options' });
        await prompt.getByText(`${step.password} - Unit 0030 [Account 1234]`, { exact: true }).waitFor();
        await screenshot(page, 'monitor-password-subject');
        // Another unit arrives above while the prompt is open.
        await arrive('0001');
        await prompt.getByLabel('Please enter Admin Password:').fill('9873');
        await prompt.getByRole('button', { name: 'OK' }).click();
      }
      await u30.waitFor(`0x${step.code}000000${unitNibbles('0030')}`);
    }
    await pause(500);
    assert.doesNotMatch(u20.output, /Then:/, 'unit 0020 received nothing');
    assert.equal((u30.output.match(/Then:/g) ?? []).length, 3, u30.output);
    const sent = await page.locator('#view-all').textContent();
    const targets = [...sent.matchAll(/Send Cmd <[^>]*> to Unit (\w{4})/g)].map((match) => match[1]);
    assert.deepEqual(targets, ['0030', '0030', '0030']);
    // Nothing waits for any other unit either.
    await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
    const counts = await grid.locator('[aria-colindex="13"][role=gridcell]').allTextContents();
    assert.deepEqual(counts.filter((text) => text !== ''), []);
    assert.deepEqual(page.problems, []);
    u20.kill('SIGTERM');
    u30.kill('SIGTERM');
  } finally {
    await m.stop();
  }
});

test('the Cmd pop-up opens on the first click of another row', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    for (const unitText of ['0061', '0062']) {
      await unit(m.port, 'ping', '--unit', unitText);
      // The unit's connection is gone: the command waits in its Cmd list.
      await rowMenu(page, unitText, 'Get Ping');
    }
    const grid = page.getByRole('grid', { name: 'Test Time Monitor' });
    const cmdOf = (unitText) => grid.getByRole('row')
      .filter({ has: page.getByRole('gridcell', { name: unitText, exact: true }) })
      .locator('[aria-colindex="13"]');
    await cmdOf('0061').getByText('1', { exact: true }).waitFor({ timeout: waitLimit });
    await cmdOf('0062').getByText('1', { exact: true }).waitFor({ timeout: waitLimit });
    const popup = page.getByRole('dialog', { name: 'Send CMD' });
    for (const unitText of ['0061', '0062']) {
      await page.getByRole('gridcell', { name: unitText, exact: true }).click(); // another row is current
      const other = unitText === '0061' ? '0062' : '0061';
      await cmdOf(other).click();
      await popup.getByText(`Unit ${other}`, { exact: true }).waitFor({ timeout: 2000 });
      await popup.getByRole('button', { name: 'exit' }).click();
      await popup.waitFor({ state: 'detached' });
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});

test('submenus are named by their captions, and a unit arriving in an empty grid is current at once', async () => {
  const m = await startMonitor({ custom: 'Relay on=0x0101\r\n' });
  try {
    const page = await openPage(m.address);
    await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
    await unit(m.port, 'ping', '--unit', '0071');
    const grid = page.getByRole('grid', { name: 'Test Time Monitor' });
    await grid.getByRole('gridcell', { name: '0071', exact: true }).waitFor({ timeout: waitLimit });
    await grid.getByRole('row', { selected: true }).getByRole('gridcell', { name: '0071', exact: true }).waitFor();
    await grid.focus();
    await page.keyboard.press('ContextMenu');
    const opened = page.getByRole('menu', { name: 'Unit 0071', exact: true });
    await opened.waitFor({ timeout: 2000 });
    for (const caption of ['Disarm/Arm', 'Important cmd', 'Custom Cmd']) {
      const item = opened.getByRole('menuitem', { name: caption, exact: true });
      await item.click();
      await page.getByRole('menu', { name: caption, exact: true }).waitFor();
    }
    await page.keyboard.press('Escape');
    await opened.waitFor({ state: 'detached' });
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});

test('the change of the admin password shows no password either', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    await page.getByRole('tab', { name: 'Settings' }).click();
    await page.getByRole('link', { name: 'Change Admin Password...' }).click();
    const window = page.getByRole('dialog', { name: 'Security Options' });
    for (const label of ['Current Password:', 'New Password:']) {
      assert.equal(await window.getByLabel(label).getAttribute('type'), 'password', label);
    }
    assert.equal(await window.getByLabel('Current Password:').inputValue(), '9873');
    await window.getByLabel('New Password:').fill('5555');
    await window.getByRole('button', { name: 'OK' }).click();
    const done = page.getByRole('dialog', { name: 'Password is changed successfully.' });
    await done.getByRole('button', { name: 'OK' }).click();
    await window.waitFor({ state: 'detached' });
  } finally {
    await m.stop();
  }
});

test('a log view follows its end, keeps the operator on their lines and selection while lines fall off, filters kinds, and draws a flood while it lasts', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    const result = await page.evaluate(async () => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const pre = element('pre', { class: 'log' });
      pre.style.height = '300px';
      pre.style.flex = 'none';
      $('panel-all').prepend(pre);
      const view = new LogView(pre);
      const out = {};
      let next = 0;
      const push = (count, kindOf = () => 'routine') => {
        const lines = Array.from({ length: count }, () => ({ text: `line ${next}`, kind: kindOf(next++) }));
        view.add(lines);
        view.draw();
      };
      // The text of the line drawn at a height in the view (its first pixel
      // row below the border by default), and of the last line in sight.
      const lineAt = (y = 5) => {
        const box = pre.getBoundingClientRect();
        return document.elementFromPoint(box.left + 200, box.top + pre.clientTop + y)?.textContent;
      };
      const lastInSight = () => lineAt(pre.clientHeight - 8);
      const drawn = () => pre.querySelectorAll('.ln').length;

      push(MAX_VIEW_LINES - 100);
      out.first = { last: lastInSight(), drawn: drawn(), height: pre.scrollHeight };
      push(50);
      push(250); // 200 fall off the front
      await frame();
      out.full = {
        count: view.lineCount,
        first: view.text().split('\n')[0],
        last: view.text().split('\n').at(-1),
        lastInSight: lastInSight(),
      };

      // At the end, a selection on a line in sight stays through small pushes.
      const selectLine = (text) => {
        const node = [...pre.querySelectorAll('.ln')].find((line) => line.textContent === text);
        const range = document.createRange();
        range.setStart(node.firstChild, 2);
        range.setEnd(node.firstChild, text.length);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        return getSelection().toString();
      };
      const selected = selectLine(lastInSight());
      for (let i = 0; i < 3; i++) {
        push(2);
        await frame();
      }
      out.following = { selection: getSelection().toString(), selected, last: lastInSight() };

      // Scrolled up onto a line, with part of a line and whole lines in sight
      // selected: the view stays on them while older lines fall off above.
      pre.scrollTop = 6 + 5000 * 16;
      await frame();
      await frame();
      out.topBefore = lineAt();
      const lines = [...pre.querySelectorAll('.ln')];
      const from = lines.find((line) => line.textContent === out.topBefore);
      const to = lines[lines.indexOf(from) + 3];
      const range = document.createRange();
      range.setStart(from.firstChild, 5);
      range.setEnd(to.firstChild, to.textContent.length);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      out.copied = getSelection().toString();
      out.expected = view.text().split('\n').slice(
        view.text().split('\n').indexOf(out.topBefore), view.text().split('\n').indexOf(out.topBefore) + 4);
      for (let i = 0; i < 10; i++) {
        push(333);
        await frame();
      }
      out.topAfter = lineAt();
      out.copiedAfter = getSelection().toString();
      out.countAfter = view.lineCount;
      // Going on scrolling draws the lines that come into sight.
      pre.scrollTop += 200 * 16;
      await frame();
      await frame();
      out.scrolledOn = lineAt();
      getSelection().removeAllRanges();
      pre.remove();

      // With one kind hidden, the view is as tall as the shown lines, holds
      // only them, and lines that fall off above take only the shown lines'
      // room away.
      const mixed = element('pre', { class: 'log' });
      mixed.style.height = '300px';
      mixed.style.flex = 'none';
      $('panel-all').prepend(mixed);
      const filtered = new LogView(mixed);
      const alarmEvery3 = (n) => (n % 3 === 0 ? 'alarm' : 'routine');
      const pushMixed = (count) => {
        const lines = Array.from({ length: count }, () => ({ text: `mixed ${next}`, kind: alarmEvery3(next++) }));
        filtered.add(lines);
        filtered.draw();
      };
      pushMixed(MAX_VIEW_LINES);
      filtered.showKind('routine', false);
      const alarms = filtered.text().split('\n').filter((text) => alarmEvery3(Number(text.split(' ')[1])) === 'alarm').length;
      out.filteredHeight = { scroll: mixed.scrollHeight - mixed.clientHeight, expected: 12 + alarms * 16 - mixed.clientHeight };
      out.filteredKinds = [...new Set([...mixed.querySelectorAll('.ln')].map((line) => line.className))];
      out.filteredAtEnd = lineAtIn(mixed, mixed.clientHeight - 8) === filtered.text().split('\n').findLast((text) => alarmEvery3(Number(text.split(' ')[1])) === 'alarm');
      mixed.scrollTop = 6 + 3000 * 16;
      await frame();
      await frame();
      out.filteredBefore = lineAtIn(mixed, 5);
      for (let i = 0; i < 5; i++) pushMixed(333);
      await frame();
      out.filteredAfter = lineAtIn(mixed, 5);
      filtered.showKind('routine', true);
      out.unfilteredHeight = { scroll: mixed.scrollHeight, expected: 12 + MAX_VIEW_LINES * 16 };
      mixed.remove();

      // A flood's pushes, ten a second as the receiver sends them: All Msg
      // shows new lines while it lasts, not only when it is over.
      const all = $('view-all');
      const shownLast = new Set();
      for (let i = 0; i < 20; i++) {
        handlers.lines({ lines: Array.from({ length: 50 }, (_, j) => ({ channel: 'all', text: `flood ${i} ${j}`, kind: 'alarm' })) });
        await new Promise((resolve) => setTimeout(resolve, 100));
        shownLast.add(lineAtIn(all, all.clientHeight - 8));
      }
      await new Promise((resolve) => setTimeout(resolve, 500));
      out.flood = { drawnWhileComing: [...shownLast].filter((text) => text?.startsWith('flood')).length, last: lineAtIn(all, all.clientHeight - 8) };
      return out;

      function lineAtIn(node, y) {
        const box = node.getBoundingClientRect();
        return document.elementFromPoint(box.left + 200, box.top + node.clientTop + y)?.textContent;
      }
    });
    assert.equal(result.first.last, 'line 19899', 'the view follows its end');
    assert.equal(result.first.height, 12 + 19900 * 16, 'as tall as its lines');
    assert.ok(result.first.drawn < 200, `only the lines in sight drawn: ${result.first.drawn}`);
    assert.deepEqual(result.full, { count: 20000, first: 'line 200', last: 'line 20199', lastInSight: 'line 20199' });
    assert.equal(result.following.last, 'line 20205');
    assert.equal(result.following.selection, result.following.selected, 'the selection stays while the view follows');
    assert.match(result.topBefore, /^line \d+$/);
    assert.equal(result.topAfter, result.topBefore, 'the same line at the top');
    assert.equal(result.copied, [result.expected[0].slice(5), ...result.expected.slice(1)].join('\n'), 'a copy takes the lines as written');
    assert.equal(result.copiedAfter, result.copied, 'the selection stays while lines fall off');
    assert.equal(result.countAfter, 20000);
    assert.equal(result.scrolledOn, `line ${Number(result.topBefore.split(' ')[1]) + 200}`);
    assert.equal(result.filteredHeight.scroll, result.filteredHeight.expected);
    assert.deepEqual(result.filteredKinds, ['ln k-alarm']);
    assert.equal(result.filteredAtEnd, true, 'a filtered view at its end shows its last shown line');
    assert.match(result.filteredBefore, /^mixed \d+$/);
    assert.equal(result.filteredAfter, result.filteredBefore, 'the same line at the top with a kind hidden');
    assert.equal(result.unfilteredHeight.scroll, result.unfilteredHeight.expected);
    assert.ok(result.flood.drawnWhileComing >= 3, `lines drawn while a flood lasts: ${JSON.stringify(result.flood)}`);
    assert.equal(result.flood.last, 'flood 19 49');
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});

test('switching tabs: All Msg goes to its last line, Imp Msg comes back on the lines where it was left, or at its end', async () => {
  const m = await startMonitor();
  try {
    const page = await openPage(m.address);
    const MAX_LINES = 20000; // a view's newest lines kept
    let next = 0;
    // Lines for both views, as the receiver pushes them.
    const push = (count) => page.evaluate(({ count, from }) => {
      const lines = [];
      for (let i = from; i < from + count; i++) {
        lines.push({ channel: 'all', text: `all ${i}`, kind: 'routine' }, { channel: 'imp', text: `imp ${i}`, kind: 'alarm' });
      }
      handlers.lines({ lines });
    }, { count, from: (next += count) - count });
    const inView = (id) => page.evaluate(async (id) => {
      for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
      const view = $(id);
      const box = view.getBoundingClientRect();
      const at = (y) => document.elementFromPoint(box.left + 200, box.top + view.clientTop + y)?.textContent;
      return { top: at(5), last: at(view.clientHeight - 8) };
    }, id);
    const scrollTo = (id, line) => page.evaluate(({ id, line }) => {
      $(id).scrollTop = 6 + line * 16;
    }, { id, line });
    const tab = (name) => page.getByRole('tab', { name, exact: true }).click();
    const settle = () => pause(600);

    await push(MAX_LINES);
    await settle();
    await tab('Imp Msg');
    assert.equal((await inView('view-imp')).last, `imp ${MAX_LINES - 1}`);
    await scrollTo('view-imp', 5000);
    const left = (await inView('view-imp')).top;
    assert.match(left, /^imp \d+$/);
    await tab('All Msg');
    await push(300); // 300 lines fall off the front of each view
    await settle();
    await tab('Imp Msg');
    assert.equal((await inView('view-imp')).top, left, 'Imp Msg back on its lines');
    // Also with lines still to be drawn when the tab is shown.
    await tab('All Msg');
    await push(1);
    await push(5);
    await tab('Imp Msg');
    assert.equal((await inView('view-imp')).top, left, 'Imp Msg back on its lines while lines fell off');

    // All Msg left scrolled up comes back at its last line.
    await tab('All Msg');
    await scrollTo('view-all', 100);
    await tab('Errors');
    await push(10);
    await settle();
    await tab('All Msg');
    assert.equal((await inView('view-all')).last, `all ${next - 1}`);

    // Imp Msg left at its end comes back at its end, with what came meanwhile.
    await tab('Imp Msg');
    await page.evaluate(() => {
      $('view-imp').scrollTop = $('view-imp').scrollHeight;
    });
    await inView('view-imp');
    await tab('All Msg');
    await push(20);
    await settle();
    await tab('Imp Msg');
    assert.equal((await inView('view-imp')).last, `imp ${next - 1}`);
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});
