// The operator monitor: shows what the receiver sends over the channel and
// hands every operator action back to it. The receiver decides everything;
// this page only draws, asks and passes answers on. This file wires the
// parts: the header, the tabs and the channel's messages; sounds.js,
// log_views.js, grid.js, panels.js, menu.js, commands.js and settings.js do
// the rest.
'use strict';

// ---- Header: counters and indicators ---------------------------------------

function showCounters(counters) {
  $('receiveMsg').textContent = `${counters.receiveMsg} `;
  $('sendCmd').textContent = `${counters.sendCmd} `;
  $('sendToMs').textContent = `${counters.sendToMs} `;
}

// A lamp's state is said in words too: in its name and in a text only a
// screen reader reads, which the status region announces when it changes.
function showIndicator(channel, blinking) {
  const indicator = $(`indicator-${channel}`);
  if (!indicator) return;
  indicator.classList.toggle('blinking', blinking);
  const state = blinking ? 'new lines, blinking' : 'at rest';
  const caption = indicator.dataset.caption;
  indicator.setAttribute('aria-label', `${caption}: ${state}`);
  indicator.title = `${caption}: ${state}`;
  indicator.querySelector('.lamp-state').textContent = `: ${state}`;
}

// ---- Status strip ---------------------------------------------------------------

let pageTitle = document.title;
let statusAlert = '';

function showTitle() {
  if (closed) return;
  document.title = statusAlert ? `\u26a0 ${statusAlert} - ${pageTitle}` : pageTitle;
}

// Each part of the receiver's status; a fault is marked by a sign and words
// as well as by its colour, with the time it began.
function showStatus(status) {
  const strip = $('statusStrip');
  strip.replaceChildren(...status.parts.map((part) => {
    const node = element('span', { class: part.fault ? 'part fault' : 'part', 'data-key': part.key });
    node.append(part.fault ? `\u26a0 ${part.text}` : part.text);
    if (part.since) node.append(element('span', { class: 'since', text: ` since ${part.since}` }));
    return node;
  }));
  statusAlert = status.alert;
  showTitle();
  // The bell rings when the station output is lost, not again while it stays lost.
  const output = status.parts.find((part) => part.key === 'output');
  const lost = Boolean(output?.fault && / LOST$/.test(output.text));
  if (lost && !outputLost) bell.ring('station output lost');
  outputLost = lost;
}

let outputLost = false;

// A new alarm event rings the bell (lines a page is given when it opens do not).
function ringForAlarms(lines) {
  if (lines.some((line) => line.channel === 'all' && line.kind === 'alarm')) bell.ring('new alarm');
}

// ---- Tabs -------------------------------------------------------------------

const tabs = ['all', 'imp', 'errors', 'ttm', 'dc09', 'settings'];
let shownTab = 'all';

function showTab(name) {
  if (VIEW_CHANNELS.includes(shownTab)) logViews.leave(shownTab);
  shownTab = name;
  for (const tab of tabs) {
    const selected = tab === name;
    $(`tab-${tab}`).setAttribute('aria-selected', String(selected));
    $(`tab-${tab}`).tabIndex = selected ? 0 : -1;
    $(`panel-${tab}`).hidden = !selected;
  }
  if (name === 'imp' || name === 'errors') send({ type: 'showTab', tab: name });
  if (VIEW_CHANNELS.includes(name)) logViews.show(name, name === 'all');
  if (name === 'ttm') grid.render();
}

for (const tab of tabs) {
  $(`tab-${tab}`).addEventListener('click', () => showTab(tab));
  $(`tab-${tab}`).addEventListener('keydown', (event) => {
    const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
    if (!step) return;
    // A hidden tab (the panels' without their port) is stepped over.
    const shown = tabs.filter((name) => !$(`tab-${name}`).hidden);
    const next = shown[(shown.indexOf(tab) + step + shown.length) % shown.length];
    showTab(next);
    $(`tab-${next}`).focus();
  });
}

// ---- Help, close ------------------------------------------------------------------

$('help').addEventListener('click', () => helpChooser(ask));

$('close').addEventListener('click', () => {
  ask({ type: 'close' }, (reply) => question(reply.box, (yes) => send({ type: 'closeAnswer', yes })));
});

function showClosed(text) {
  closed = true;
  document.title = 'Corvane Talvero (v2.0.00) - closed';
  $('closedText').textContent = text;
  $('closedNote').hidden = false;
  $('connection').textContent = 'closed';
}

// ---- The channel ---------------------------------------------------------------

const handlers = {
  hello(message) {
    pageTitle = message.title;
    showStatus(message.status);
    $('appStarted').textContent = message.appStarted;
    showCounters(message.counters);
    showIndicator('imp', message.indicators.imp);
    showIndicator('errors', message.indicators.errors);
    grid.setColumns(message.columns);
    grid.showSort(message.grid.sort);
    grid.setCount(message.grid.count, true, message.grid.firstUnit);
    panels.setup(message.panels);
    menu.entries = message.menu;
    showSettings(message.settings);
    for (const channel of VIEW_CHANNELS) logViews.set(channel, message.views[channel]);
    showTab(shownTab);
  },
  lines: (message) => {
    logViews.add(message.lines);
    ringForAlarms(message.lines);
  },
  viewCleared: (message) => logViews.set(message.channel, message.view),
  counters: (message) => showCounters(message.counters),
  indicator: (message) => showIndicator(message.channel, message.blinking),
  sound: (message) => playSound(message.index),
  grid: (message) => grid.changed(message),
  panels: (message) => panels.pushed(message),
  filterBox: (message) => {
    $('filter').style.background = message.colour;
  },
  settings: (message) => showSettings(message.settings),
  status: (message) => showStatus(message),
  closed: (message) => showClosed(message.text ?? 'The monitor has closed.'),
  startFailed: (message) => messageBox('error', message.text, () => send({ type: 'startFailedOk' })),
};

connect(handlers, () => showClosed('The connection to the monitor was lost.'));
