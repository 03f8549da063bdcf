// The three log views ("All Msg", "Imp Msg", "Errors"). A view keeps its
// newest MAX_VIEW_LINES lines, and draws only the lines in sight: a box of
// the full height (every line is LINE_PX tall) and, on it, the elements of
// the lines in view and a few around. An alarm burst so costs the page the
// lines it can see, not all it holds. At the end the view follows the new
// lines; scrolled up it stays on the same lines while older ones fall off
// above, and a line in sight keeps its element, so the operator's text
// selection there stays.
//
// Each line is an element of its own whose text is the line as the log file
// holds it; its kind (alarm, trouble, restore, heartbeat, fault, routine) is
// a class that gives it its colours and a word in front, drawn by the style
// sheet beside the text and never in it (a copy takes the text alone). A line
// "Imp Msg" borrows from "All msg" is marked as such. The operator shows or
// hides each kind of a view with its check boxes.
'use strict';

const MAX_VIEW_LINES = 20000;
const VIEW_CHANNELS = ['all', 'imp', 'errors'];
const VIEW_CAPTIONS = { all: 'All Msg', imp: 'Imp Msg', errors: 'Errors' };
const LINE_KINDS = [
  ['alarm', 'Alarm'],
  ['trouble', 'Trouble'],
  ['restore', 'Restore'],
  ['heartbeat', 'Heartbeat'],
  ['fault', 'Fault'],
  ['routine', 'Routine'],
];
// Every line is this tall (style.css), so where each line is follows from
// its place without a layout.
const LINE_PX = 16;
// Lines drawn beyond each edge of the view, so that a scroll shows drawn
// lines before the page draws the next ones.
const SPARE_LINES = 10;
// While lines keep coming, the views are drawn at most once in this time: a
// burst's pushes (ten a second) are drawn a few at a time.
const DRAW_MS = 250;

class LogView {
  constructor(pre) {
    this.pre = pre;
    this.lines = []; // { text, kind, borrowed, node: its element while drawn }, oldest first
    this.rows = []; // the lines of the kinds shown, oldest first
    this.hidden = new Set(); // kinds the operator hid
    this.waiting = []; // lines not taken yet
    this.replace = false; // the waiting lines replace the view
    this.atEnd = true; // where the operator left the view
    this.top = 0;
    this.height = 0;
    this.drawn = []; // the lines whose elements are in the window, in order
    this.box = element('div', { class: 'log-box' });
    this.window = element('div', { class: 'log-window' });
    this.box.append(this.window);
    pre.append(this.box);
    // Where the operator scrolls, and a view of another size, is drawn. A
    // view at its end stays there; a resize may come before the scroll
    // event of where the operator went, so where they are is read then.
    pre.addEventListener('scroll', () => {
      this.remember();
      this.drawWindow();
    });
    new ResizeObserver(([entry]) => {
      if (entry.contentRect.height === 0) return; // a hidden tab
      if (pre.scrollTop !== this.top) this.remember();
      this.place(this.atEnd);
    }).observe(pre);
  }

  get lineCount() {
    return this.lines.length;
  }

  // Whether its tab is shown (read without a layout).
  shown() {
    return !this.pre.parentElement.hidden;
  }

  remember() {
    const pre = this.pre;
    this.top = pre.scrollTop;
    this.height = pre.clientHeight;
    this.atEnd = this.top + this.height >= pre.scrollHeight - 4;
  }

  // The whole view anew (a page opening, the 5-minute clearing): its lines,
  // the kind of each, and the positions of the borrowed ones.
  set(view) {
    const borrowed = new Set(view.borrowed ?? []);
    this.waiting = view.lines
      .flatMap((text, i) => viewLines(text, view.kinds?.[i] ?? 'routine', borrowed.has(i)))
      .slice(-MAX_VIEW_LINES);
    this.replace = true;
    this.atEnd = true;
  }

  add(lines) {
    this.waiting.push(...lines);
    if (this.waiting.length > MAX_VIEW_LINES) {
      // Everything taken falls off too.
      this.waiting.splice(0, this.waiting.length - MAX_VIEW_LINES);
      this.replace = true;
    }
  }

  // Takes what waits and, when the tab is shown, draws it: one layout, when
  // the scroll position is set and read back.
  draw() {
    if (!this.replace && this.waiting.length === 0) return;
    const shown = this.shown();
    // Where the operator went, if its scroll event is still to come.
    if (shown && this.pre.scrollTop !== this.top) this.remember();
    this.take();
    if (shown) this.place(this.atEnd);
  }

  // The waiting lines join the view's lines; the oldest fall off the front.
  take() {
    if (this.replace) {
      this.lines = [];
      this.rows = [];
      this.replace = false;
    }
    const lines = this.waiting;
    this.waiting = [];
    const drop = Math.max(0, this.lines.length + lines.length - MAX_VIEW_LINES);
    // Lines that would fall off at once are never taken.
    const fresh = lines.slice(Math.max(0, drop - this.lines.length));
    const gone = this.lines.splice(0, drop);
    const goneRows = gone.filter((line) => !this.hidden.has(line.kind)).length;
    this.rows.splice(0, goneRows);
    this.lines.push(...fresh);
    for (const line of fresh) if (!this.hidden.has(line.kind)) this.rows.push(line);
    // An operator further up stays on their lines.
    this.top = Math.max(0, this.top - goneRows * LINE_PX);
  }

  // Sizes the box to the shown lines, scrolls to the end or to where the
  // operator is, and draws the lines there.
  place(toEnd) {
    this.box.style.height = `${this.rows.length * LINE_PX}px`;
    this.pre.scrollTop = toEnd ? this.pre.scrollHeight : this.top;
    this.remember();
    this.drawWindow();
  }

  // The elements of the lines in sight, and a few around: lines still in
  // sight keep theirs.
  drawWindow() {
    const top = Math.max(0, Math.floor(this.top / LINE_PX) - SPARE_LINES);
    const end = Math.min(this.rows.length, Math.ceil((this.top + this.height) / LINE_PX) + SPARE_LINES);
    const wanted = this.rows.slice(top, end);
    const keep = new Set(wanted);
    const kept = [];
    for (const line of this.drawn) {
      if (keep.has(line)) kept.push(line);
      else {
        line.node.remove();
        line.node = null;
      }
    }
    const at = kept.length > 0 ? wanted.indexOf(kept[0]) : -1;
    if (at < 0 || kept.some((line, i) => wanted[at + i] !== line)) {
      // Nothing in sight before, or another order (a kind shown or hidden).
      for (const line of kept) line.node.remove();
      this.window.append(elements(wanted));
    } else {
      this.window.prepend(elements(wanted.slice(0, at)));
      this.window.append(elements(wanted.slice(at + kept.length)));
    }
    this.drawn = wanted;
    this.window.style.top = `${top * LINE_PX}px`;
  }

  // Showing the tab: "All Msg" goes to its last line; the others come back
  // where the operator left them (kept while lines came, the tab hidden).
  show(toEnd) {
    this.take();
    this.place(toEnd || this.atEnd);
  }

  // The view's text, each line as the log file holds it.
  text() {
    return this.lines.map((line) => line.text).join('\n');
  }

  // Shows or hides a kind; a view at its end stays there.
  showKind(kind, shown) {
    if (shown) this.hidden.delete(kind);
    else this.hidden.add(kind);
    this.rows = this.lines.filter((line) => !this.hidden.has(line.kind));
    if (this.shown()) this.place(this.atEnd);
  }
}

// The elements of lines, made for lines that have none.
function elements(lines) {
  const nodes = document.createDocumentFragment();
  for (const line of lines) {
    line.node ??= lineElement(line);
    nodes.append(line.node);
  }
  return nodes;
}

// A line's element: its text as written, its kind as a class.
function lineElement(line) {
  const node = document.createElement('div');
  node.className = line.borrowed ? `ln k-${line.kind} borrowed` : `ln k-${line.kind}`;
  node.textContent = line.text;
  return node;
}

// The view's lines of one log line, each with the line's kind.
function viewLines(text, kind, borrowed) {
  return splitLine(text).map((part) => ({ text: part, kind, borrowed }));
}

// A line as the view shows it: without its line break at the end, and one
// line for each line break within it.
function splitLine(text) {
  if (!/[\r\n]/.test(text)) return [text];
  return text.replace(/(\r\n|\r|\n)$/, '').split(/\r\n|\r|\n/);
}

const logViews = {
  views: Object.fromEntries(VIEW_CHANNELS.map((channel) => [channel, new LogView($(`view-${channel}`))])),
  dirty: new Set(),
  drawnAt: -Infinity,

  set(channel, view) {
    this.views[channel].set(view);
    this.queue(channel);
  },

  // The lines of one push: { channel, text, blank, kind, borrowed } each.
  add(lines) {
    const byChannel = new Map();
    for (const line of lines) {
      if (!this.views[line.channel]) continue;
      if (!byChannel.has(line.channel)) byChannel.set(line.channel, []);
      const list = byChannel.get(line.channel);
      const kind = line.kind ?? 'routine';
      const borrowed = line.borrowed === true;
      if (line.blank) list.push({ text: '', kind, borrowed });
      list.push(...viewLines(line.text, kind, borrowed));
    }
    for (const [channel, list] of byChannel) {
      this.views[channel].add(list);
      this.queue(channel);
    }
  },

  queue(channel) {
    if (this.dirty.size === 0) {
      const wait = this.drawnAt + DRAW_MS - performance.now();
      if (wait > 0) setTimeout(() => requestAnimationFrame(() => this.drawDirty()), wait);
      else requestAnimationFrame(() => this.drawDirty());
    }
    this.dirty.add(channel);
  },

  drawDirty() {
    this.drawnAt = performance.now();
    for (const channel of this.dirty) this.views[channel].draw();
    this.dirty.clear();
  },

  show(channel, toEnd) {
    this.views[channel].show(toEnd);
  },

  // The tab is about to be hidden: where the operator left it.
  leave(channel) {
    const view = this.views[channel];
    if (view.shown()) view.remember();
  },
};

// Each view's kind filter: one check box a kind, in a group named by its view.
for (const channel of VIEW_CHANNELS) {
  const bar = $(`kinds-${channel}`);
  bar.setAttribute('role', 'group');
  bar.setAttribute('aria-label', `Kinds of lines shown in ${VIEW_CAPTIONS[channel]}`);
  bar.append(element('span', { class: 'kinds-caption', text: 'Show:' }));
  for (const [kind, caption] of LINE_KINDS) {
    const box = element('input', { type: 'checkbox' });
    box.checked = true;
    box.addEventListener('change', () => logViews.views[channel].showKind(kind, box.checked));
    bar.append(element('label', { class: `kind-choice choice-${kind}` }, box, element('span', { text: caption })));
  }
}
