// The "DC-09 Panels" view: one row for each standard panel's account the
// receiver lists or has heard, in the order of the accounts. The page fetches
// the rows in pages when it opens (and again when the receiver read its keys
// file anew), then takes the rows the receiver pushes as they change; each
// row's element belongs to its account and is filled in place. An account in
// trouble says so in words and with a sign, in its row, in the summary above
// the table and on the tab, so that it shows from every view.
'use strict';

const PANEL_PAGE_ROWS = 500;

const panels = {
  on: false,
  rows: new Map(), // account -> its <tr>
  order: [], // the accounts, sorted as the receiver sorts them
  faults: new Set(), // accounts whose rows are a fault
  generation: 0, // counts the fetches from the start: older answers are dropped

  // What the receiver said of the view when the page opened.
  setup(info) {
    this.on = info.on;
    $('tab-dc09').hidden = !info.on;
    $('panelsColumns').replaceChildren(...info.columns.map((caption) => element('th', { scope: 'col', text: caption })));
    if (info.on) this.fetchAll();
  },

  fetchAll() {
    this.generation += 1;
    this.fetch(0, this.generation);
  },

  // The rows from first on, then the next page until all are here. The first
  // page of a new fetch replaces what the page showed.
  fetch(first, generation) {
    ask({ type: 'panels', first, count: PANEL_PAGE_ROWS }, (answer) => {
      if (generation !== this.generation) return;
      if (first === 0) this.clear();
      this.take(answer.rows);
      const next = answer.first + answer.rows.length;
      if (answer.rows.length > 0 && next < answer.count) this.fetch(next, generation);
    });
  },

  // A push: rows that changed, or a reset after which the page fetches anew.
  pushed(message) {
    if (message.reset) this.fetchAll();
    else this.take(message.rows);
  },

  clear() {
    $('panelsRows').replaceChildren();
    this.rows.clear();
    this.order = [];
    this.faults.clear();
  },

  take(rows) {
    for (const row of rows) {
      let line = this.rows.get(row.account);
      if (!line) {
        line = element('tr');
        this.insert(row.account, line);
      }
      fillPanelRow(line, row);
      if (row.fault) this.faults.add(row.account);
      else this.faults.delete(row.account);
    }
    this.summarize();
  },

  // A new account's row, in its place by account.
  insert(account, line) {
    let low = 0;
    let high = this.order.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.order[middle] < account) low = middle + 1;
      else high = middle;
    }
    const before = low < this.order.length ? this.rows.get(this.order[low]) : null;
    $('panelsRows').insertBefore(line, before);
    this.order.splice(low, 0, account);
    this.rows.set(account, line);
  },

  // The line above the table, and the tab's caption.
  summarize() {
    const count = this.rows.size;
    const faults = [...this.faults].sort();
    const shown = faults.slice(0, 8).join(', ') + (faults.length > 8 ? ', ...' : '');
    const summary = $('panelsSummary');
    const text = `${count} account${count === 1 ? '' : 's'}` + (faults.length ? ` \u2014 \u26a0 ${faults.length} need${faults.length === 1 ? 's' : ''} attention: ${shown}` : ', none in trouble');
    if (summary.textContent !== text) summary.textContent = text;
    summary.classList.toggle('fault', faults.length > 0);
    const caption = faults.length ? `DC-09 Panels \u26a0 ${faults.length}` : 'DC-09 Panels';
    if ($('tab-dc09').textContent !== caption) $('tab-dc09').textContent = caption;
  },
};

// A cell: its main text, and a quieter note after it (a time: kept whole).
function panelCell(main, note = '', className = '', noteClass = 'note') {
  const cell = element('td', { class: className });
  cell.append(main);
  if (note) cell.append(' ', element('span', { class: noteClass, text: note }));
  cell.title = cell.textContent;
  return cell;
}

function fillPanelRow(line, row) {
  const heard = row.lastTime !== '';
  const message = heard ? `${row.lastTime}  ${row.lastId} seq ${row.sequence}` : 'never heard';
  const answer = heard && row.answer !== 'ACK' ? `answered ${row.answer}` : '';
  const supervision = row.watch === 'trouble' ? `\u26a0 ${row.supervision}` : row.supervision;
  line.className = row.fault ? 'fault' : '';
  line.replaceChildren(
    panelCell(row.account, '', 'account-cell'),
    panelCell(row.sender),
    panelCell(message, answer, heard ? '' : 'quiet'),
    panelCell(row.event, row.event ? `at ${row.eventTime}` : '', '', 'note when'),
    row.rule.startsWith('refused')
      ? panelCell(`\u26a0 ${row.encryption}`, `(${row.rule})`, 'warn')
      : panelCell(row.encryption, row.rule ? `(${row.rule})` : ''),
    panelCell(supervision, '', `watch-${row.watch}`),
  );
}
