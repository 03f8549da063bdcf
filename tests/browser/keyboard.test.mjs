// The Test Time Monitor by keyboard and screen reader, in Debian's Chromium:
// the real `talvero --monitor` on a temporary home with a database of 1,002
// units. The grid is one Tab stop whose keys move the current row and edit
// its Comm Tr. values; the accessibility tree names the current row and the
// lamps.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { launchBrowser, openPageIn, run, screenshot, startMonitor, unitDatabase, until, waitLimit } from './support.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// Units 0010 to 03F9, accounts 5000 to 6001 (no account reads as a unit),
// the trouble flags 0, 1, 2, 4 in turn (levels 0 to 3).
const FIRST_UNIT = 0x10;
const UNIT_COUNT = 1002;
const hex = (unit) => unit.toString(16).toUpperCase().padStart(4, '0');
const units = Array.from({ length: UNIT_COUNT }, (_, i) => ({
  unit: FIRST_UNIT + i,
  account: String(5000 + i),
  flags: [0, 1, 2, 4][i % 4],
}));
const LAST = hex(FIRST_UNIT + UNIT_COUNT - 1);

// The Test Time Monitor shown with its first rows drawn.
async function openGrid(m) {
  const page = await openPageIn(browser, m.address);
  await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
  await page.getByRole('gridcell', { name: '0010', exact: true }).waitFor({ timeout: waitLimit });
  return page;
}

// What the grid says of its current row: the unit its active descendant
// shows, whether that row is marked selected, and whether it lies in view.
function current(page) {
  return page.evaluate(() => {
    const id = $('grid').getAttribute('aria-activedescendant');
    const row = id && document.getElementById(id);
    if (!row) return { id };
    const box = row.getBoundingClientRect();
    const view = $('gridBody').getBoundingClientRect();
    return {
      id,
      unit: row.querySelector('[aria-colindex="1"]').textContent.slice(0, 4),
      selected: row.getAttribute('aria-selected'),
      inView: box.top >= view.top - 1 && box.bottom <= view.bottom + 1,
      focused: document.activeElement.id,
    };
  });
}

// Waits until the current row is the unit's, drawn in view with the grid focused.
async function currentIs(page, unitText) {
  await until(async () => {
    const now = await current(page);
    return now.unit === unitText && now.selected === 'true' && now.inView && now.focused === 'grid';
  }).catch(async (error) => {
    throw new Error(`${error.message}\nwanted ${unitText}, have ${JSON.stringify(await current(page))}`);
  });
  assert.equal((await current(page)).id, `grid-unit-${unitText}`);
}

test('from the top of the page a handful of Tab presses reach the Filter box, the grid being one stop', async () => {
  const m = await startMonitor({ db: unitDatabase(units) });
  try {
    const page = await openGrid(m);
    await until(() => page.evaluate(() => $('gridBody').querySelectorAll('[role=row]').length > 30));
    await page.locator('.logo').click();
    const stops = [];
    while (stops.length < 400) {
      await page.keyboard.press('Tab');
      const stop = await page.evaluate(() => {
        const node = document.activeElement;
        return { id: node.id, label: node.getAttribute('aria-label') ?? node.textContent.trim().slice(0, 30), inGrid: node !== $('grid') && $('grid').contains(node) };
      });
      stops.push(stop);
      if (stop.id === 'filter') break;
    }
    const names = stops.map((stop) => stop.id || stop.label);
    assert.ok(stops.length <= 6, `${stops.length}${names.at(-1) === 'filter' ? '' : ' or more'} stops to the Filter box: ${names.slice(0, 12).join(', ')}...`);
    assert.deepEqual(stops.filter((stop) => stop.inGrid), [], 'no stop inside the grid');
    assert.equal(names.filter((name) => name === 'grid').length, 1, names.join(', '));
    assert.equal(names.at(-1), 'filter');
    // And back: Shift+Tab from the Filter box lands on the grid.
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'grid');
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});

test('the arrow keys, Page Down, End and Home move the current row, scroll it into view and point the grid at it', async () => {
  const m = await startMonitor({ db: unitDatabase(units) });
  try {
    const page = await openGrid(m);
    await page.getByRole('grid', { name: 'Test Time Monitor' }).focus();
    await currentIs(page, '0010');
    await page.keyboard.press('ArrowUp'); // the first row stays
    await currentIs(page, '0010');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
    await currentIs(page, '0013');

    const pageRows = await page.evaluate(() => Math.floor($('gridBody').clientHeight / 20) - 1);
    await page.keyboard.press('PageDown');
    await currentIs(page, hex(0x13 + pageRows));
    await page.keyboard.press('PageDown');
    await currentIs(page, hex(0x13 + 2 * pageRows));
    assert.ok(await page.evaluate(() => $('gridBody').scrollTop > 0), 'the grid scrolled');
    await page.keyboard.press('PageUp');
    await currentIs(page, hex(0x13 + pageRows));

    // The last row is far below the rows fetched so far.
    assert.equal(await page.locator(`#grid-unit-${LAST}`).count(), 0);
    await page.keyboard.press('End');
    await currentIs(page, LAST);
    await page.keyboard.press('ArrowDown'); // the last row stays
    await page.keyboard.press('ArrowUp');
    await currentIs(page, hex(FIRST_UNIT + UNIT_COUNT - 2));
    await page.keyboard.press('Home');
    await currentIs(page, '0010');
    await page.keyboard.press('Control+End');
    await currentIs(page, LAST);
    await page.keyboard.press('Control+Home');
    await currentIs(page, '0010');

    // Keys pressed faster than rows come add up.
    await page.keyboard.press('End');
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowUp');
    await currentIs(page, hex(FIRST_UNIT + UNIT_COUNT - 6));

    // A click still chooses the row, and the keys go on from it.
    await page.getByRole('gridcell', { name: hex(FIRST_UNIT + UNIT_COUNT - 3), exact: true }).click();
    await page.keyboard.press('ArrowDown');
    await currentIs(page, hex(FIRST_UNIT + UNIT_COUNT - 2));

    for (const [width, height] of [[1366, 768], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await page.keyboard.press('Home');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await currentIs(page, '0012');
      const ring = await page.evaluate(() => getComputedStyle($('grid')).outlineStyle + ' ' + getComputedStyle($('grid')).outlineWidth);
      assert.equal(ring, 'solid 2px', 'a focus ring on the grid');
      await screenshot(page, `keyboard-grid-${width}`);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});

// The Comm Tr. values of a unit as a fresh page shows them, the unit made
// current by keys.
async function valuesAfterReload(page, unitText) {
  await page.reload();
  await page.getByText('connected', { exact: true }).waitFor({ timeout: waitLimit });
  await page.getByRole('tab', { name: 'Test Time Monitor' }).click();
  await page.getByRole('grid', { name: 'Test Time Monitor' }).focus();
  await page.keyboard.press('End');
  await currentIs(page, unitText);
  return Promise.all([1, 2, 3].map((level) => page.getByRole('textbox', { name: `Comm Tr. ${level} of unit ${unitText}` }).inputValue()));
}

test('Enter or F2 edits a Comm Tr. value of the current row; Enter sends it, Escape drops it, both give the keys back to the grid', async () => {
  const m = await startMonitor({ db: unitDatabase(units) });
  try {
    const page = await openGrid(m);
    const grid = page.getByRole('grid', { name: 'Test Time Monitor' });
    await grid.focus();
    await page.keyboard.press('End');
    await currentIs(page, LAST);
    const field = (level) => page.getByRole('textbox', { name: `Comm Tr. ${level} of unit ${LAST}` });
    const before = await Promise.all([1, 2, 3].map((level) => field(level).inputValue()));
    const focusedLabel = () => page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label'));

    // F2: Comm Tr. 1, its text selected, so typing replaces it.
    await page.keyboard.press('F2');
    assert.equal(await focusedLabel(), `Comm Tr. 1 of unit ${LAST}`);
    await page.keyboard.type('45');
    await screenshot(page, 'keyboard-grid-edit');
    await page.keyboard.press('Enter');
    assert.equal(await focusedLabel(), 'grid');
    await currentIs(page, LAST);

    // Enter, then Tab on to Comm Tr. 2.
    await page.keyboard.press('Enter');
    assert.equal(await focusedLabel(), `Comm Tr. 1 of unit ${LAST}`);
    await page.keyboard.press('Tab');
    assert.equal(await focusedLabel(), `Comm Tr. 2 of unit ${LAST}`);
    await page.keyboard.type('77');
    await page.keyboard.press('Enter');
    assert.equal(await focusedLabel(), 'grid');

    // Escape drops what was typed.
    await page.keyboard.press('F2');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await focusedLabel(), `Comm Tr. 3 of unit ${LAST}`);
    await page.keyboard.type('99');
    await page.keyboard.press('Escape');
    assert.equal(await focusedLabel(), 'grid');
    assert.equal(await field(3).inputValue(), before[2]);

    // A value out of range keeps the field open with the row's value back.
    await page.keyboard.press('Enter');
    await page.keyboard.type('70000');
    await page.keyboard.press('Enter');
    assert.equal(await focusedLabel(), `Comm Tr. 1 of unit ${LAST}`);
    await until(async () => (await field(1).inputValue()) === '45');
    await page.keyboard.press('Escape');
    assert.equal(await focusedLabel(), 'grid');

    // F2 at once after Home edits the first row, once it has come. A unit's
    // first frame then puts a row above it: the field keeps the focus and
    // what was typed.
    await page.keyboard.press('Home');
    await page.keyboard.press('F2');
    await until(async () => (await focusedLabel()) === 'Comm Tr. 1 of unit 0010');
    await page.keyboard.type('3');
    const ping = run('talvero-unit', ['--port', String(m.port), 'ping', '--unit', '0001']);
    const [code] = await once(ping, 'exit');
    assert.equal(code, 0, ping.output);
    await page.getByRole('gridcell', { name: '0001', exact: true }).waitFor({ timeout: waitLimit });
    assert.equal(await focusedLabel(), 'Comm Tr. 1 of unit 0010');
    await page.keyboard.type('1');
    await page.keyboard.press('Enter');
    assert.equal(await focusedLabel(), 'grid');

    // The receiver has the values: a fresh page shows them.
    assert.deepEqual(await valuesAfterReload(page, LAST), ['45', '77', before[2]]);
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    await currentIs(page, '0010');
    assert.equal(await page.getByRole('textbox', { name: 'Comm Tr. 1 of unit 0010' }).inputValue(), '31');
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});

test('the accessibility tree names the current row by unit, account and trouble level, and the lamps by their state', async () => {
  const m = await startMonitor({ db: unitDatabase(units) });
  try {
    const page = await openGrid(m);
    const cdp = await page.context().newCDPSession(page);
    const tree = async () => (await cdp.send('Accessibility.getFullAXTree')).nodes;
    // The node the focused grid points at as its active descendant.
    const activeRow = async () => {
      const nodes = await tree();
      const gridNode = nodes.find((node) => node.role?.value === 'grid' && node.name?.value === 'Test Time Monitor');
      assert.equal(gridNode.properties.find((p) => p.name === 'focused')?.value.value, true, 'the grid has the focus');
      const active = gridNode.properties.find((p) => p.name === 'activedescendant');
      const id = active?.value.relatedNodes?.[0]?.backendDOMNodeId;
      const target = id === undefined ? null : nodes.find((node) => node.backendDOMNodeId === id);
      return { role: target?.role?.value, name: target?.name?.value, selected: target?.properties?.find((p) => p.name === 'selected')?.value.value };
    };

    await page.getByRole('grid', { name: 'Test Time Monitor' }).focus();
    const cases = [
      [null, { role: 'row', name: 'Unit 0010, account 5000, no communication trouble', selected: true }],
      ['ArrowDown', { role: 'row', name: 'Unit 0011, account 5001, communication trouble level 1', selected: true }],
      ['ArrowDown', { role: 'row', name: 'Unit 0012, account 5002, communication trouble level 2', selected: true }],
      ['End', { role: 'row', name: `Unit ${LAST}, account 6001, communication trouble level 1`, selected: true }],
      ['ArrowUp', { role: 'row', name: 'Unit 03F8, account 6000, no communication trouble', selected: true }],
      ['ArrowUp', { role: 'row', name: 'Unit 03F7, account 5999, communication trouble level 3', selected: true }],
    ];
    for (const [key, wanted] of cases) {
      if (key) await page.keyboard.press(key);
      await until(async () => (await activeRow()).name === wanted.name).catch(() => {});
      assert.deepEqual(await activeRow(), wanted, `after ${key}`);
    }
    // The level's badge is not said twice, and the grid says its keys.
    const snapshot = await page.getByRole('grid', { name: 'Test Time Monitor' }).ariaSnapshot();
    assert.match(snapshot, /- row "Unit 03F7, account 5999, communication trouble level 3" \[selected\]:\n\s+- gridcell "03F7"\n/);
    const description = (await tree()).find((node) => node.role?.value === 'grid' && node.name?.value === 'Test Time Monitor').description?.value;
    assert.match(description ?? '', /Enter or F2 edits its Comm Tr\. values/);

    // The lamps: the header's two indicators, each with its state.
    const lamps = async () => (await tree())
      .filter((node) => node.role?.value === 'status' && /^(Important message|Errors):/.test(node.name?.value))
      .map((node) => node.name.value);
    // Without its serial port the receiver has written an important line.
    await until(async () => (await lamps()).includes('Important message: new lines, blinking'));
    assert.deepEqual((await lamps()).sort(), ['Errors: at rest', 'Important message: new lines, blinking']);
    // Showing the Imp Msg tab brings its lamp to rest.
    await page.getByRole('tab', { name: 'Imp Msg' }).click();
    await until(async () => (await lamps()).includes('Important message: at rest'));
    assert.deepEqual(page.problems, []);
  } finally {
    await m.stop();
  }
});
