// What an operator reads through a shift, in Debian's Chromium: each kind of
// log line told apart and filtered, the alarm bell, and the current row of the
// Test Time Monitor readable at every trouble level. The real
// `talvero --monitor` on a temporary home; units played by talvero-unit.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPageIn, pause, run, screenshot, startMonitor, unitDatabase, until, waitLimit } from './support.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

async function unit(port, ...args) {
  const child = run('talvero-unit', ['--port', String(port), ...args]);
  const [code] = await once(child, 'exit');
  assert.equal(code, 0, child.output);
}

// Each line of a view as the page shows it: its text, the word drawn beside
// it, its colours and whether it is shown.
function viewLines(page, id) {
  return page.evaluate((id) => [...document.querySelectorAll(`#${id} .ln`)].map((line) => {
    const style = getComputedStyle(line);
    return {
      text: line.textContent,
      word: getComputedStyle(line, '::before').content,
      after: getComputedStyle(line, '::after').content,
      colour: style.color,
      background: style.backgroundColor,
      shown: style.display !== 'none',
    };
  }), id);
}

// The WCAG contrast of two "rgb(r, g, b)" or "#RRGGBB" colours.
function contrast(a, b) {
  const channels = (colour) => (colour.startsWith('#')
    ? [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16))
    : colour.match(/\d+/g).slice(0, 3).map(Number));
  const luminance = (colour) => {
    const [r, g, bl] = channels(colour).map((c) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('each kind of log line has its own colours and word beside its unchanged text, and a view filters by kind', async () => {
  const m = await startMonitor();
  try {
    const page = await openPageIn(browser, m.address);
    await unit(m.port, 'alarm', '--unit', '0012', '--account', '1234', '--event', '1130', '--group', '01', '--zone', '005');
    await unit(m.port, 'alarm', '--unit', '0012', '--account', '1234', '--event', '3130', '--group', '01', '--zone', '005');
    await unit(m.port, 'ping', '--unit', '0012');
    const all = page.getByLabel('All Msg', { exact: true });
    await all.getByText('[Ping]').waitFor({ timeout: waitLimit });

    const lines = await viewLines(page, 'view-all');
    const lineWith = (part) => lines.find((line) => line.text.includes(part));
    const cases = [
      ['[CID=E130-01-005]', '"▲ ALARM"'],
      ['[CID=R130-01-005]', '"✓ RESTORE"'],
      ['[Ping]', '"♥ HEARTBEAT"'],
      ['!! CAN NOT OPEN SERIAL PORT COM1', '"✖ FAULT"'],
      ['Send ACK', '"·"'],
    ];
    for (const [part, word] of cases) {
      assert.equal(lineWith(part)?.word, word, part);
    }
    const looks = cases.map(([part]) => `${lineWith(part).colour} on ${lineWith(part).background}`);
    assert.equal(new Set(looks).size, looks.length, `each kind its own colours: ${looks}`);
    for (const [part] of cases) {
      const line = lineWith(part);
      assert.ok(contrast(line.colour, line.background === 'rgba(0, 0, 0, 0)' ? '#ffffff' : line.background) >= 4.5, part);
    }

    // The text of each line is the log file's line, without the word.
    const folder = path.join(m.home, 'Log', 'All msg');
    const file = readFileSync(path.join(folder, readdirSync(folder)[0]), 'latin1').split('\r\n');
    for (const [part] of cases) {
      assert.ok(file.includes(lineWith(part).text), `${lineWith(part).text} as in the file`);
    }
    // A copy of the view takes the text alone.
    const copied = await page.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents($('view-all'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return getSelection().toString();
    });
    assert.ok(!copied.includes('ALARM') && !copied.includes('HEARTBEAT'), copied);
    assert.ok(copied.includes(lineWith('[CID=E130-01-005]').text));
    await page.evaluate(() => getSelection().removeAllRanges());

    // Only alarms: the other kinds hide, and come back.
    const filter = page.getByRole('group', { name: 'Kinds of lines shown in All Msg' });
    for (const kind of ['Trouble', 'Restore', 'Heartbeat', 'Fault', 'Routine']) {
      await filter.getByRole('checkbox', { name: kind }).uncheck();
    }
    const filtered = await viewLines(page, 'view-all');
    assert.deepEqual(filtered.filter((line) => line.shown).map((line) => line.word), ['"▲ ALARM"']);
    await filter.getByRole('checkbox', { name: 'Heartbeat' }).check();
    const some = await viewLines(page, 'view-all');
    assert.deepEqual(some.filter((line) => line.shown).map((line) => line.word).sort(), ['"▲ ALARM"', '"♥ HEARTBEAT"']);
    for (const kind of ['Trouble', 'Restore', 'Fault', 'Routine']) {
      await filter.getByRole('checkbox', { name: kind }).check();
    }

    // Imp Msg: its own fault line, and a communication trouble of All msg
    // marked as borrowed (given here as the receiver pushes it).
    await page.evaluate(() => handlers.lines({
      lines: [
        { channel: 'all', text: '2026.12.13 08:00:00 - [Unit 0012] [Account 1234] - CommTrouble1 (15 min. No Ping)', blank: true, kind: 'trouble' },
        { channel: 'imp', text: '2026.12.13 08:00:00 - [Unit 0012] [Account 1234] - CommTrouble1 (15 min. No Ping)', blank: true, kind: 'trouble', borrowed: true },
      ],
    }));
    await page.getByRole('tab', { name: 'Imp Msg' }).click();
    await page.getByLabel('Imp Msg', { exact: true }).getByText('CommTrouble1').waitFor();
    const imp = await viewLines(page, 'view-imp');
    const trouble = imp.find((line) => line.text.includes('CommTrouble1'));
    assert.equal(trouble.word, '"◆ TROUBLE"');
    assert.match(trouble.after, /from All msg/);
    assert.equal(trouble.text, '2026.12.13 08:00:00 - [Unit 0012] [Account 1234] - CommTrouble1 (15 min. No Ping)');
    assert.equal(imp.find((line) => line.text.includes('CAN NOT OPEN')).word, '"✖ FAULT"');
    assert.ok(!looks.includes(`${trouble.colour} on ${trouble.background}`));

    for (const [width, height] of [[1366, 768], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await page.getByRole('tab', { name: 'Imp Msg' }).click();
      await screenshot(page, `shift-imp-msg-${width}`);
      await page.getByRole('tab', { name: /All Msg/ }).click();
      await screenshot(page, `shift-all-msg-${width}`);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});

test('the alarm bell, when switched on, rings for a new alarm until one acknowledgement and is remembered', async () => {
  const m = await startMonitor();
  try {
    const page = await openPageIn(browser, m.address);
    // Without a station the output is lost from the start: no bell while it is off.
    assert.equal(await page.evaluate(() => bell.ringing()), false);
    await page.getByRole('checkbox', { name: 'Alarm bell' }).check();
    await unit(m.port, 'alarm', '--unit', '0012', '--account', '1234', '--event', '1130', '--group', '01', '--zone', '005');
    const acknowledge = page.getByRole('button', { name: /^Acknowledge alarm/ });
    await acknowledge.waitFor({ timeout: waitLimit });
    assert.match(await acknowledge.textContent(), /new alarm/);
    await until(() => page.evaluate(() => bell.rings >= 2), 6000);
    await acknowledge.click();
    await acknowledge.waitFor({ state: 'hidden' });
    const rings = await page.evaluate(() => bell.rings);
    await pause(2500);
    assert.equal(await page.evaluate(() => bell.rings), rings, 'no ring after the acknowledgement');

    // Remembered in this browser: after a reload the box is still ticked, and
    // the output, lost from the start here, rings the bell at once.
    await page.reload();
    await page.getByText('connected', { exact: true }).waitFor({ timeout: waitLimit });
    assert.equal(await page.getByRole('checkbox', { name: 'Alarm bell' }).isChecked(), true);
    await acknowledge.waitFor({ timeout: waitLimit });
    assert.match(await acknowledge.textContent(), /station output lost/);
    await screenshot(page, 'shift-bell');
    await acknowledge.click();
    await acknowledge.waitFor({ state: 'hidden' });
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});

test('the current row is framed, its text readable at every trouble level, its level said in words; the grid is 13 px and fills the screen', async () => {
  const units = [
    { unit: 0x21, account: '2100', flags: 0 },
    { unit: 0x22, account: '2200', flags: 1 },
    { unit: 0x23, account: '2300', flags: 2 },
    { unit: 0x24, account: '2400', flags: 4 },
  ];
  const m = await startMonitor({ db: unitDatabase(units) });
  try {
    const page = await openPageIn(browser, m.address);
    await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
    const grid = page.getByRole('grid', { name: 'Test Time Monitor' });
    for (const [name, level] of [
      ['Unit 0021, account 2100, no communication trouble', 0],
      ['Unit 0022, account 2200, communication trouble level 1', 1],
      ['Unit 0023, account 2300, communication trouble level 2', 2],
      ['Unit 0024, account 2400, communication trouble level 3', 3],
    ]) {
      const row = grid.getByRole('row', { name, exact: true });
      await row.waitFor({ timeout: waitLimit });
      await row.getByRole('gridcell').first().click();
      await until(() => row.evaluate((node) => node.getAttribute('aria-selected') === 'true'));
      const look = await row.evaluate((node) => {
        const cell = node.querySelector('[aria-colindex="4"]');
        return {
          text: getComputedStyle(cell).color,
          background: node.style.background,
          frame: getComputedStyle(node).boxShadow,
          level: node.querySelector('.level').textContent,
          fontSize: parseFloat(getComputedStyle(cell).fontSize),
        };
      });
      // The text against both ends of the level's gradient.
      const ends = look.background.match(/rgb\(\d+, \d+, \d+\)/g);
      assert.equal(ends.length, 2, look.background);
      for (const end of ends) {
        assert.ok(contrast(look.text, end) >= 4.5, `level ${level}: ${look.text} on ${end} is ${contrast(look.text, end).toFixed(2)}:1`);
      }
      assert.match(look.frame, /rgb\(0, 0, 0\) 0px 0px 0px 2px inset/);
      assert.equal(look.level, level > 0 ? `L${level}` : '');
      assert.ok(look.fontSize >= 13, `${look.fontSize} px`);
    }
    // The level colours stay.
    const orange = await grid.getByRole('row', { name: 'Unit 0024, account 2400, communication trouble level 3' }).evaluate((node) => node.style.background);
    assert.match(orange, /rgb\(255, 193, 139\).*rgb\(255, 123, 0\)/);

    for (const [width, height] of [[1366, 768], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await until(async () => {
        const [columns, body] = await page.evaluate(() => [
          [...$('grid-columns').children].reduce((sum, cell) => sum + cell.getBoundingClientRect().width, 0),
          $('gridBody').clientWidth,
        ]);
        return columns >= body * 0.97 && columns <= body + 1;
      });
      await grid.getByRole('row', { name: 'Unit 0023, account 2300, communication trouble level 2' }).getByRole('gridcell').first().click();
      await screenshot(page, `shift-grid-${width}`);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});

// What of an element lies outside the window, in pixels (0 when it is whole in view).
function outside(page, selector) {
  return page.evaluate((selector) => {
    const box = document.querySelector(selector).getBoundingClientRect();
    return Math.max(0, -box.left, -box.top, box.right - innerWidth, box.bottom - innerHeight);
  }, selector);
}

test('every screen fits the operator\'s screens, 1366x768 and 1920x1080: nothing cut off, nothing scrolls the page', async () => {
  const units = [
    { unit: 0x31, account: '3100', flags: 0 },
    { unit: 0x32, account: '3200', flags: 2 },
    { unit: 0x33, account: '3300', flags: 4 },
  ];
  const m = await startMonitor({ db: unitDatabase(units) });
  try {
    const page = await openPageIn(browser, m.address);
    await page.getByText(`Receiving alarms on port ${m.port}`).waitFor({ timeout: waitLimit });
    await unit(m.port, 'alarm', '--unit', '0031');
    await unit(m.port, 'ping', '--unit', '0032');
    const screens = [
      ['All Msg', 'all', '#view-all'],
      ['Imp Msg', 'imp', '#view-imp'],
      ['Errors', 'errors', '#view-errors'],
      ['Test Time Monitor', 'ttm', '.filter-bar'],
      ['Settings', 'settings', '#playSounds'],
    ];
    for (const [width, height] of [[1366, 768], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      for (const [tab, name, last] of screens) {
        await page.getByRole('tab', { name: tab }).click();
        await page.locator(last).waitFor();
        const page_ = await page.evaluate(() => ({
          wide: document.documentElement.scrollWidth - innerWidth,
          tall: document.documentElement.scrollHeight - innerHeight,
        }));
        assert.ok(page_.wide <= 0 && page_.tall <= 0, `${tab} at ${width}x${height} scrolls the page: ${JSON.stringify(page_)}`);
        for (const selector of ['header', '#statusStrip', `#tab-${name}`, '#tab-settings', last]) {
          assert.equal(await outside(page, selector), 0, `${selector} of ${tab} at ${width}x${height}`);
        }
        const strip = await page.evaluate(() => $('statusStrip').scrollWidth - $('statusStrip').clientWidth);
        assert.ok(strip <= 0, `the status strip is cut at ${width}x${height}`);
        await screenshot(page, `screen-${name}-${width}x${height}`);
      }
      await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
      await page.getByRole('button', { name: 'Close' }).click();
      const question = page.getByRole('dialog');
      await question.waitFor();
      assert.equal(await outside(page, '[role="dialog"]'), 0);
      await screenshot(page, `screen-close-${width}x${height}`);
      await page.keyboard.press('Escape');
      await question.waitFor({ state: 'detached' });
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});
