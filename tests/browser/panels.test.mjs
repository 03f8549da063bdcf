// The standard panels' accounts on the operator monitor, in Debian's Chromium:
// the real `talvero --monitor --dc09-port` on a temporary home with a keys
// file, panels played by `talvero-unit dc09`.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { launchBrowser, openPageIn, run, screenshot, settings, startMonitor, until, waitLimit } from './support.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// 1234 encrypts with an AES-128 key written as 16 characters; AAAB sends
// plain messages and is supervised every 4 s; 12345 must encrypt with a
// 32-character text key, and is too long for the trouble lines to be
// supervised; accounts not listed are taken when plain.
const KEYS = [
  'unknown-accounts plain',
  '1234   0123456789ABCDEF  0',
  'AAAB   -                 4s',
  '12345  "0123456789abcdef0123456789abcdef"  15m',
  '',
].join('\n');

// Supervision starts at once.
const noStartUpDelay = (port) => settings(port).replace('CommTrStartUpDelay=7', 'CommTrStartUpDelay=0');

// One message of a panel; it must be acknowledged.
async function panel(port, ...args) {
  const child = run('talvero-unit', ['dc09', '--port', String(port), ...args]);
  const [code] = await once(child, 'exit');
  assert.equal(code, 0, child.output);
}

// The texts of an account's row, by column caption.
async function rowOf(page, account) {
  const table = page.getByRole('table', { name: 'DC-09 Panels' });
  const row = table.getByRole('row').filter({ has: page.getByRole('cell', { name: account, exact: true }) });
  await row.waitFor({ timeout: waitLimit });
  const captions = await table.getByRole('columnheader').allTextContents();
  const cells = await row.getByRole('cell').allTextContents();
  return { row, ...Object.fromEntries(captions.map((caption, i) => [caption, cells[i]])) };
}

// At one moment: the last message and supervision of an account, the line above the table and
// the tab's caption (a silence of a few seconds changes them again).
function watchOf(page, account) {
  return page.evaluate((wanted) => {
    const row = [...document.querySelectorAll('#panelsRows tr')].find((line) => line.cells[0].textContent === wanted);
    return {
      message: row?.cells[2].textContent,
      supervision: row?.cells[5].textContent,
      fault: row?.className === 'fault',
      summary: $('panelsSummary').textContent,
      tab: $('tab-dc09').textContent,
    };
  }, account);
}

test('the DC-09 Panels tab lists each account with its sender, last message and event, encryption and supervision; All Msg shows the messages', async () => {
  const m = await startMonitor({ ini: noStartUpDelay, keys: KEYS });
  try {
    const page = await openPageIn(browser, m.address);
    await page.getByRole('tab', { name: /^DC-09 Panels/ }).click();
    const table = page.getByRole('table', { name: 'DC-09 Panels' });
    assert.deepEqual(await table.getByRole('columnheader').allTextContents(),
      ['Account', 'Sender', 'Last Message', 'Last Event', 'Encryption', 'Supervision']);

    // Listed accounts are there before they speak.
    const quiet = await rowOf(page, '1234');
    assert.equal(quiet['Last Message'], 'never heard');
    assert.equal(quiet.Encryption, 'AES-128 (required)');
    assert.equal(quiet.Supervision, 'Not supervised');
    const long = await rowOf(page, '12345');
    assert.equal(long.Encryption, 'AES-256 (required)');
    assert.equal(long.Supervision, 'Not supervised: the account is longer than 4 characters');

    await panel(m.panelPort, '--account', '1234', '--key', '0123456789ABCDEF', '--seq', '17', '--events', 'Nri1/BA003');
    await panel(m.panelPort, '--udp', '--account', '5678', '--id', 'ADM-CID', '--seq', '4', '--events', '1130 01 005');
    await until(async () => (await rowOf(page, '1234')).Sender.startsWith('TCP 127.0.0.1:'), waitLimit, 50);
    const sealed = await rowOf(page, '1234');
    assert.match(sealed['Last Message'], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}SIA-DCS seq 0017$/);
    assert.match(sealed['Last Event'], /^BA0003 area 1 at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    assert.equal(sealed.Encryption, 'AES-128 (required)');
    const plain = await rowOf(page, '5678');
    assert.match(plain.Sender, /^UDP 127\.0\.0\.1:\d+$/);
    assert.match(plain['Last Event'], /^E130 group 01 zone 005 at /);
    assert.equal(plain.Encryption, 'None (not listed)');
    assert.equal(plain.Supervision, 'Not supervised');

    // All Msg shows each message as it came, the encrypted one decrypted.
    await page.getByRole('tab', { name: 'All Msg' }).click();
    const all = page.getByLabel('All Msg', { exact: true });
    await all.getByText(/Receive DC-09 from TCP 127\.0\.0\.1:\d+/).first().waitFor({ timeout: waitLimit });
    await all.getByText('[DC-09 *SIA-DCS] [Account 1234] [Seq 0017] [|#1234|Nri1/BA003]').waitFor({ timeout: waitLimit });
    await all.getByText(/\(decrypted\)$/).first().waitFor();
    await all.getByText('[DC-09 ADM-CID] [Account 5678] [Seq 0004] [#5678|1130 01 005]').waitFor({ timeout: waitLimit });
    await all.getByText(/Receive DC-09 from UDP 127\.0\.0\.1:\d+/).first().waitFor();

    // AAAB is supervised every 4 s: heard, it is OK; silent past its period, in trouble; heard again, OK.
    await page.getByRole('tab', { name: /^DC-09 Panels/ }).click();
    await panel(m.panelPort, '--account', 'AAAB', '--id', 'NULL');
    // OK, with this message (or the next one) as its last.
    const isOk = (seen, id) => seen.message.endsWith(` ${id} seq 0001`) && seen.supervision === 'OK, every 4 s' && !seen.fault &&
      seen.summary === '4 accounts, none in trouble' && seen.tab === 'DC-09 Panels';
    await until(async () => isOk(await watchOf(page, 'AAAB'), 'NULL'), waitLimit, 50);
    const heard = await rowOf(page, 'AAAB');
    assert.match(heard['Last Message'], / NULL seq 0001$/);
    assert.equal(heard['Last Event'], '');
    assert.equal(heard.Encryption, 'None (plain only)');
    await until(async () => (await watchOf(page, 'AAAB')).fault, 8000, 50);
    const trouble = await watchOf(page, 'AAAB');
    assert.match(trouble.supervision, /^⚠ TROUBLE L1: silent since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(every 4 s\)$/);
    assert.equal(trouble.summary, '4 accounts \u2014 \u26a0 1 needs attention: AAAB');
    assert.equal(trouble.tab, 'DC-09 Panels \u26a0 1');
    await page.getByRole('tab', { name: 'DC-09 Panels ⚠ 1' }).waitFor();

    for (const [width, height] of [[1366, 768], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await screenshot(page, `panels-${width}`);
    }

    await panel(m.panelPort, '--account', 'AAAB', '--events', 'Nri2/FA012');
    await until(async () => isOk(await watchOf(page, 'AAAB'), 'SIA-DCS'), waitLimit, 50);
    assert.match((await rowOf(page, 'AAAB'))['Last Event'], /^FA0012 area 2 at /);
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});

test('without --dc09-port the DC-09 Panels tab is not shown, and the arrow keys step over it', async () => {
  const m = await startMonitor({ ini: noStartUpDelay });
  try {
    const page = await openPageIn(browser, m.address);
    assert.equal(await page.locator('#tab-dc09').isHidden(), true);
    await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.getByRole('tab', { name: 'Settings' }).getAttribute('aria-selected'), 'true');
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});
