// The Test Time Monitor grid. It draws only the rows in view and fetches them
// from the receiver as they scroll in.
//
// The current row is a unit, never a row position: rows come and go above it
// (a unit's first frame, a deletion), so the page keeps the chosen unit
// number, and learns with every fetch where that unit stands now (-1 when it
// has gone). A row's element belongs to its unit and is updated in place, so
// a click that began on a row ends on the same row.
//
// By keyboard the grid is one Tab stop: the arrow keys, Page Up/Down and
// Home/End move the current row, which the grid names to a screen reader
// through aria-activedescendant; Enter or F2 edits the row's Comm Tr. 1 (Tab
// steps on to Comm Tr. 2 and 3), Enter takes the value, Escape drops it, and
// both give the keys back to the grid.
'use strict';

const ROW_HEIGHT = 20;
// The columns keep their classic widths in proportion, scaled for the grid's
// 13 px face, and further to fill a wide screen. A window too narrow for that
// (the pair's extra column at 1366 px) narrows them down to MIN_COLUMN_SCALE,
// where the 13 px texts still fit; below it the grid scrolls sideways.
const COLUMN_SCALE = 1.42;
const MIN_COLUMN_SCALE = 1.3;

// The columns the grid can be sorted by, and the order a first click on each
// gives: the newest test first, the longest silence first.
const SORTABLE = {
  'Unit ID': { by: 'unit', descending: false },
  'Last Test Time': { by: 'lastTestTime', descending: true },
  'No Test Time': { by: 'noTestTime', descending: true },
};

function unitText(unit) {
  return unit.toString(16).toUpperCase().padStart(4, '0');
}

const grid = {
  columns: [],
  count: 0,
  rows: new Map(), // row index -> row, as the last fetch gave them
  selectedUnit: -1, // the unit of the current row: the page's selection
  selected: -1, // the current row's index, as last heard; -1 when not known
  selectedRow: null, // the current row's data, as last fetched
  wanted: -1, // a row index chosen by key whose row is still being fetched
  fetching: false, // a fetch waits for its answer
  generation: 0, // counts the grid's resets: older answers are dropped
  pending: false,
  drawn: new Map(), // unit -> its row element
  editWanted: false, // Enter or F2 waits for its row to be fetched and drawn
  scale: COLUMN_SCALE, // the columns' scale now
  sort: { by: 'unit', descending: false },

  setColumns(columns) {
    this.columns = columns;
    const head = $('grid-columns');
    head.replaceChildren(
      ...columns.map((column, i) => {
        const cell = element('div', {
          class: 'cell head-cell',
          role: 'columnheader',
          'aria-colindex': String(i + 1),
          text: column.caption,
        });
        const sortable = SORTABLE[column.caption];
        if (sortable) {
          cell.classList.add('sortable');
          cell.title = `Sort by ${column.caption}`;
          cell.append(element('span', { class: 'sort-mark', 'aria-hidden': 'true' }));
          cell.addEventListener('click', () => this.sortByColumn(sortable));
        }
        return cell;
      }),
    );
    this.showSort(this.sort);
    this.applyWidths(head);
    this.fitColumns();
  },

  applyWidths(row) {
    [...row.children].forEach((cell, i) => {
      if (this.columns[i]) cell.style.width = `${Math.round(this.columns[i].width * this.scale)}px`;
    });
  },

  // The scale that fills the grid's width; rows are widened when it changes.
  fitColumns() {
    const total = this.columns.reduce((sum, column) => sum + column.width, 0);
    const body = $('gridBody');
    if (total === 0 || body.clientWidth === 0) return;
    const scale = Math.max(MIN_COLUMN_SCALE, Math.floor((body.clientWidth / total) * 100) / 100);
    if (scale === this.scale) return;
    this.scale = scale;
    $('grid').style.setProperty('--column-scale', String(scale));
    this.applyWidths($('grid-columns'));
    for (const line of this.drawn.values()) this.applyWidths(line);
  },

  // A click on a sortable column's head: that column's first order, or its
  // other direction when the grid is already sorted by it.
  sortByColumn(first) {
    if (first.by !== 'unit' && this.sort.by === first.by) this.sortBy(first.by, !this.sort.descending);
    else this.sortBy(first.by, first.descending);
  },

  // The rows in another order. The current row's unit stays current, and the
  // grid shows its new top.
  sortBy(by, descending) {
    ask({ type: 'sort', by, descending }, (answer) => {
      this.showSort(answer.sort);
      this.generation += 1;
      this.rows.clear();
      this.count = -1;
      this.setCount(answer.count, false, answer.firstUnit);
      this.selected = -1;
      $('gridBody').scrollTop = 0;
      this.fetch();
    });
  },

  // The order shown on the columns' heads and in the Sort box.
  showSort(sort) {
    this.sort = sort;
    for (const cell of $('grid-columns').children) {
      if (!cell.classList.contains('sortable')) continue;
      const mine = SORTABLE[cell.firstChild.textContent].by === sort.by;
      cell.setAttribute('aria-sort', mine ? (sort.descending ? 'descending' : 'ascending') : 'none');
      cell.lastChild.textContent = mine && sort.by !== 'unit' ? (sort.descending ? ' \u25bc' : ' \u25b2') : '';
    }
    $('sort').value = sort.by === 'unit' ? 'unit' : `${sort.by}:${sort.descending ? 'desc' : 'asc'}`;
  },

  // A new row count. A reset (a page opening, the filter) makes the first row
  // current; so does the first unit arriving in an empty grid.
  setCount(count, reset, firstUnit) {
    const before = this.count;
    this.count = count;
    // Unchanged, they are left alone: a write makes the page draw a frame.
    if (before !== count || reset) {
      $('grid').setAttribute('aria-rowcount', String(count + 1));
      $('gridSpacer').style.height = `${count * ROW_HEIGHT}px`;
    }
    if (reset) {
      this.generation += 1;
      this.rows.clear();
      $('gridBody').scrollTop = 0;
      this.setSelection(firstUnit ?? -1, count > 0 ? 0 : -1, null);
    } else if (count === 0) {
      this.setSelection(-1, -1, null);
    } else if (before === 0 && this.selectedUnit < 0 && firstUnit >= 0) {
      this.setSelection(firstUnit, 0, null);
    }
  },

  setSelection(unit, index, row) {
    this.selectedUnit = unit;
    this.selected = unit < 0 ? -1 : index;
    this.selectedRow = row;
    this.wanted = -1;
    if (unit < 0) this.editWanted = false;
  },

  visibleRange() {
    const body = $('gridBody');
    const first = Math.max(0, Math.floor(body.scrollTop / ROW_HEIGHT) - 5);
    const count = Math.ceil(body.clientHeight / ROW_HEIGHT) + 10;
    return [first, Math.min(count, Math.max(0, this.count - first))];
  },

  // Fetches the rows in view; the receiver works each out afresh, and says
  // where the current row's unit stands.
  fetch() {
    const [first, count] = this.visibleRange();
    if (count <= 0) {
      this.render();
      return;
    }
    const asked = this.selectedUnit;
    const generation = this.generation;
    this.fetching = true;
    ask({ type: 'rows', first, count, selected: asked }, (answer) => {
      this.fetching = false;
      if (generation !== this.generation) return;
      this.count = answer.count;
      this.rows = new Map(answer.rows.map((row, i) => [answer.first + i, row]));
      if (asked === this.selectedUnit && asked >= 0) {
        if (answer.selectedIndex < 0) this.setSelection(-1, -1, null); // the unit has gone
        else this.selected = answer.selectedIndex;
      }
      if (this.wanted >= 0 && this.rows.has(this.wanted)) {
        const index = this.wanted;
        this.setSelection(this.rows.get(index).unit, index, this.rows.get(index));
      }
      if (this.selected >= 0 && this.rows.get(this.selected)?.unit === this.selectedUnit) {
        this.selectedRow = this.rows.get(this.selected);
      }
      this.render();
    });
  },

  changed(message) {
    const before = this.count;
    this.setCount(message.count, message.reset, message.firstUnit);
    const [first, count] = this.visibleRange();
    let touched = message.reset || message.reordered || before !== message.count;
    for (let i = first; !touched && i < first + count; i++) {
      const row = this.rows.get(i);
      if (!row || (message.changed && message.changed.includes(row.unit))) touched = true;
    }
    if (touched && !$('panel-ttm').hidden) this.fetch();
    else if (touched) this.rows.clear();
  },

  // Draws the rows in view, each in its unit's element.
  render() {
    const body = $('gridBody');
    const [first, count] = this.visibleRange();
    const fresh = [];
    const drawn = new Map();
    let missing = false;
    for (let i = first; i < first + count; i++) {
      const row = this.rows.get(i);
      if (!row) {
        missing = true;
        continue;
      }
      const node = this.drawn.get(row.unit) ?? this.rowElement();
      this.fill(node, row, i, row.unit === this.selectedUnit);
      drawn.set(row.unit, node);
      fresh.push(node);
    }
    this.drawn = drawn;
    this.place(body, fresh);
    this.showCurrent();
    if (missing && !this.pending) {
      this.pending = true;
      requestAnimationFrame(() => {
        this.pending = false;
        this.fetch();
      });
    }
  },

  // Puts the row elements in the body in order. Unless the grid was sorted
  // anew, rows keep their order among themselves, so only rows gone are taken
  // out and new ones put in: a row kept is not moved, and a field being edited
  // in it keeps the focus.
  place(body, fresh) {
    const keep = new Set(fresh);
    for (const node of [...body.children].slice(1)) {
      if (!keep.has(node)) node.remove();
    }
    let at = $('gridSpacer').nextSibling;
    for (const node of fresh) {
      if (node === at) at = at.nextSibling;
      else body.insertBefore(node, at);
    }
  },

  // Points the grid's aria-activedescendant at the current row while it is
  // drawn, and starts an edit asked for before the row was there.
  showCurrent() {
    const line = this.drawn.get(this.selectedUnit);
    const gridNode = $('grid');
    if (!line) gridNode.removeAttribute('aria-activedescendant');
    else if (gridNode.getAttribute('aria-activedescendant') !== line.id) gridNode.setAttribute('aria-activedescendant', line.id);
    if (this.editWanted && line && this.wanted < 0) {
      this.editWanted = false;
      this.edit();
    }
  },

  // Starts editing the current row's Comm Tr. 1.
  edit() {
    if (this.wanted >= 0) {
      this.editWanted = true; // the row moved to comes first
      return;
    }
    if (this.selected < 0) return;
    this.scrollTo(this.selected);
    this.render();
    const line = this.drawn.get(this.selectedUnit);
    if (!line) {
      this.editWanted = true;
      return;
    }
    const input = line.children[9].firstChild;
    input.focus();
    input.select();
  },

  // An empty row element; fill gives it a row. Its handlers read the row it
  // shows at the moment of the event.
  rowElement() {
    const line = element('div', { class: 'grid-row', role: 'row' });
    const cells = [
      element('div', { class: 'cell centre unit-cell' }, element('span'), element('span', { class: 'level', 'aria-hidden': 'true' })),
      element('div', { class: 'cell centre bold' }),
      element('div', { class: 'cell address' }),
      element('div', { class: 'cell' }),
      element('div', { class: 'cell' }),
      element('div', { class: 'cell' }),
      element('div', { class: 'cell' }),
      element('div', { class: 'cell' }),
      element('div', { class: 'cell centre' }),
      ...[0, 1, 2].map((level) => this.commTrCell(line, level)),
      element('div', { class: 'cell centre bold', onclick: (event) => this.cmdClicked(event, line) }),
      // A node of a pair: the node that heard the unit last.
      ...(this.columns.length > 13 ? [element('div', { class: 'cell centre node' })] : []),
    ];
    cells.forEach((cell, i) => {
      cell.setAttribute('role', 'gridcell');
      cell.setAttribute('aria-colindex', String(i + 1));
    });
    line.append(...cells);
    this.applyWidths(line);
    line.addEventListener('mousedown', () => this.selectRow(line.gridRow, line.gridIndex));
    line.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      this.selectRow(line.gridRow, line.gridIndex);
      menu.open(event.clientX, event.clientY, line.gridRow);
    });
    return line;
  },

  // Shows a row in an element; only what differs from what it shows is touched.
  fill(line, row, index, selected) {
    if (line.gridRow === row && line.gridIndex === index && line.gridSelected === selected) return;
    const old = line.gridRow;
    line.gridRow = row;
    line.gridIndex = index;
    line.gridSelected = selected;
    // The level is said in words as well as by the colours: "L1" to "L3" in
    // the row, and in the row's name.
    const level = row.level ?? 0;
    line.className = `grid-row level-${level}${selected ? ' selected' : ''}`;
    line.setAttribute('aria-rowindex', String(index + 2));
    line.setAttribute('aria-selected', String(selected));
    line.id = `grid-unit-${row.unitText}`;
    line.setAttribute('aria-label', rowName(row, level));
    line.style.top = `${index * ROW_HEIGHT}px`;
    line.style.background = `linear-gradient(${row.top}, ${row.bottom})`;
    line.style.color = selected ? row.selectedText : '#000000';
    const cells = line.children;
    setText(cells[0].firstChild, row.unitText);
    setText(cells[0].lastChild, level > 0 ? `L${level}` : '');
    setText(cells[1], row.account);
    cells[1].className = selected ? 'cell centre bold' : 'cell centre bold account';
    if (!old || old.transport !== row.transport || old.ip !== row.ip || old.port !== row.port) {
      this.fillAddress(cells[2], row);
    }
    setText(cells[3], row.lastTestTime);
    setText(cells[4], row.noTestTime);
    setText(cells[5], row.firstMsgTime);
    setText(cells[6], row.imei);
    setText(cells[7], row.fwVer);
    if (!old || old.gsmIcon !== row.gsmIcon) this.fillGsm(cells[8], row);
    [0, 1, 2].forEach((level) => {
      const input = cells[9 + level].firstChild;
      input.setAttribute('aria-label', `Comm Tr. ${level + 1} of unit ${row.unitText}`);
      if (document.activeElement !== input) input.value = String(row.commTr[level]);
    });
    setText(cells[12], row.cmdCount > 0 ? String(row.cmdCount) : '');
    cells[12].className = selected ? 'cell centre bold cmd' : 'cell centre bold cmd-count';
    if (cells[13]) setText(cells[13], row.node ?? '');
  },

  fillAddress(cell, row) {
    cell.replaceChildren();
    if (row.transport) {
      cell.append(
        element('img', {
          class: 'transport',
          src: `${row.transport.toLowerCase()}.svg`,
          alt: row.transport,
          width: '13',
          height: '9',
        }),
      );
    }
    cell.append(element('span', { class: 'ip', text: row.ip }));
    if (row.transport || row.port) cell.append(element('span', { class: 'port', text: `:${row.port}` }));
  },

  fillGsm(cell, row) {
    cell.replaceChildren();
    if (row.gsmIcon >= 0) {
      cell.append(
        element('img', {
          src: `gsm${row.gsmIcon}.svg`,
          alt: `GSM ${row.gsmIcon}`,
          width: '21',
          height: '15',
        }),
      );
    }
  },

  // A threshold field; an edit goes to the unit of the row it shows. It is
  // no Tab stop of its own: a click or Enter/F2 on the grid opens it.
  commTrCell(line, level) {
    const input = element('input', { class: 'comm-tr', type: 'text', inputmode: 'numeric', tabindex: '-1' });
    // A whole number 0..65535, or else the row's value comes back.
    const valid = () => {
      const text = input.value.trim();
      if (/^\d+$/.test(text) && Number(text) <= 65535) {
        input.setCustomValidity('');
        return true;
      }
      input.value = String(line.gridRow.commTr[level]);
      input.setCustomValidity('A whole number from 0 to 65535');
      input.reportValidity();
      return false;
    };
    input.addEventListener('change', () => {
      const row = line.gridRow;
      const value = Number(input.value.trim());
      if (valid() && value !== row.commTr[level]) {
        send({ type: 'commTr', unit: row.unit, level: level + 1, value });
        // The row's value from now on, until the next fetch says the
        // receiver's: a field put back (a wrong entry, Escape) shows it, not
        // the value before the edit.
        row.commTr[level] = value;
      }
    });
    input.addEventListener('keydown', (event) => {
      event.stopPropagation();
      if (event.key === 'Enter') {
        // Leaving the field sends the value (its change event).
        if (valid()) $('grid').focus();
      } else if (event.key === 'Escape') {
        input.value = String(line.gridRow.commTr[level]);
        input.setCustomValidity('');
        $('grid').focus();
      } else if (event.key === 'Tab' && (event.shiftKey ? level > 0 : level < 2)) {
        const next = line.children[9 + level + (event.shiftKey ? -1 : 1)].firstChild;
        next.focus();
        next.select();
      } else {
        return;
      }
      event.preventDefault();
    });
    return element('div', { class: 'cell' }, input);
  },

  // The operator's click: that row's unit becomes current.
  selectRow(row, index) {
    if (!row || row.unit === this.selectedUnit) return;
    this.editWanted = false;
    this.setSelection(row.unit, index, row);
    this.scrollTo(index);
    this.render();
  },

  // A key's move to a row index; a row not fetched yet becomes current when
  // it comes.
  selectIndex(index) {
    if (index < 0 || index >= this.count) return;
    this.editWanted = false;
    const row = this.rows.get(index);
    if (row) this.setSelection(row.unit, index, row);
    else this.wanted = index;
    this.scrollTo(index);
    this.render();
  },

  scrollTo(index) {
    const body = $('gridBody');
    const top = index * ROW_HEIGHT;
    if (top < body.scrollTop) body.scrollTop = top;
    else if (top + ROW_HEIGHT > body.scrollTop + body.clientHeight) {
      body.scrollTop = top + ROW_HEIGHT - body.clientHeight;
    }
  },

  // The "Cmd" pop-up of the current row's unit, beside its "Cmd" cell.
  cmdClicked(event, line) {
    this.showCmd(line.gridRow, event.currentTarget);
  },

  // The same by keyboard (C), when the current row is drawn.
  cmdKey() {
    const line = this.drawn.get(this.selectedUnit);
    if (line) this.showCmd(line.gridRow, line.children[12]);
  },

  showCmd(row, cell) {
    if (!row || row.unit !== this.selectedUnit || row.cmdCount === 0) return;
    const rect = cell.getBoundingClientRect();
    ask({ type: 'cmdList', unit: row.unit }, (answer) => {
      if (answer.names.length > 0) cmdPopup(answer.unit, answer.names, rect, answer.subject);
    });
  },

  // What the context menu acts on: the current row's unit.
  selectedTarget() {
    if (this.selectedUnit < 0) return null;
    const row = this.selectedRow;
    return row && row.unit === this.selectedUnit
      ? row
      : { unit: this.selectedUnit, unitText: unitText(this.selectedUnit), account: '' };
  },
};

// A row's name says its unit, its account and its trouble level in words.
function rowName(row, level) {
  const account = row.account ? `, account ${row.account}` : '';
  const trouble = level > 0 ? `communication trouble level ${level}` : 'no communication trouble';
  return `Unit ${row.unitText}${account}, ${trouble}`;
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

$('gridBody').addEventListener('scroll', () => grid.render());
// The rows' box scrolls, so a browser would make it a Tab stop of its own;
// the keys belong to the grid around it.
$('gridBody').addEventListener('focus', () => $('grid').focus());
// The grid's keys. A move goes on from a row still being fetched, so keys
// pressed quickly add up.
$('grid').addEventListener('keydown', (event) => {
  const page = Math.max(1, Math.floor($('gridBody').clientHeight / ROW_HEIGHT) - 1);
  const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
  const from = grid.wanted >= 0 ? grid.wanted : grid.selected;
  if (event.altKey || event.metaKey) return;
  if (event.key in moves) {
    grid.selectIndex(Math.min(grid.count - 1, Math.max(0, from + moves[event.key])));
  } else if (event.key === 'Home') {
    grid.selectIndex(0);
  } else if (event.key === 'End') {
    grid.selectIndex(grid.count - 1);
  } else if (event.key === 'Enter' || event.key === 'F2') {
    grid.edit();
  } else if ((event.key === 'c' || event.key === 'C') && !event.ctrlKey) {
    grid.cmdKey();
  } else if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
    const rect = $('gridBody').getBoundingClientRect();
    const top = grid.selected >= 0 ? grid.selected * ROW_HEIGHT - $('gridBody').scrollTop : 0;
    menu.open(rect.left + 40, rect.top + Math.max(0, top) + 20, grid.selectedTarget());
  } else {
    return;
  }
  event.preventDefault();
});
new ResizeObserver(() => {
  grid.fitColumns();
  grid.render();
}).observe($('gridBody'));

$('filter').addEventListener('input', () => send({ type: 'filter', text: $('filter').value }));
$('refresh').addEventListener('click', () => grid.fetch());
$('sort').addEventListener('change', () => {
  const [by, direction] = $('sort').value.split(':');
  grid.sortBy(by, direction === 'desc');
});

// "No Test Time" runs on by itself: while the grid is shown in a tab in view,
// the rows in view are fetched afresh each second (Refresh does it at once).
setInterval(() => {
  if (!$('panel-ttm').hidden && document.visibilityState === 'visible' && !grid.fetching) grid.fetch();
}, 1000);
