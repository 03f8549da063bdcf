// The three log views ("All Msg", "Imp Msg", "Errors"). A view keeps its
// newest MAX_VIEW_LINES lines. A push adds only its new lines and drops only
// the lines that fall off the front, so an alarm burst costs the page what
// is new, not the whole view; the operator's text selection stays, and so
// does the scroll position: at the end the view follows the new lines,
// scrolled up it stays on the same lines while older ones fall off above.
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
// Lines are held in blocks (each one <div> of line elements) of at most
// BLOCK_LINES; a block falls off the front as one. A block of fewer than
// SMALL_BLOCK_LINES takes the lines of small pushes too.
const BLOCK_LINES = 200;
const SMALL_BLOCK_LINES = 32;
// Every line is this tall (style.css), so a block's height is known from its
// shown lines without a layout: blocks out of sight are skipped by the
// browser at exactly that height, and what falls off above is counted.
const LINE_PX = 16;

class LogView {
  constructor(pre) {
    this.pre = pre;
    this.blocks = []; // { node, lines, kinds: lines of each kind }, oldest first
    this.hidden = new Set(); // kinds the operator hid
    this.lineCount = 0;
    this.waiting = []; // lines not drawn yet
    this.replace = false; // the waiting lines replace the view
    this.atEnd = true; // where the operator left the view
    this.top = 0;
    // No scroll listener: where the operator is is read when lines come and
    // when the tab is left, so a push's scroll draws no frame of its own.
  }

  // Whether its tab is shown (read without a layout).
  shown() {
    return !this.pre.parentElement.hidden;
  }

  remember() {
    const pre = this.pre;
    this.atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    this.top = pre.scrollTop;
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
      // Everything drawn falls off too.
      this.waiting.splice(0, this.waiting.length - MAX_VIEW_LINES);
      this.replace = true;
    }
  }

  // Draws what waits. A hidden view takes its lines too, without measuring.
  draw() {
    if (!this.replace && this.waiting.length === 0) return;
    const pre = this.pre;
    const shown = this.shown();
    if (shown) this.remember();
    if (this.replace) {
      for (const block of this.blocks) block.node.remove();
      this.blocks = [];
      this.lineCount = 0;
      this.replace = false;
    }
    const lines = this.waiting;
    this.waiting = [];
    // What falls off the front: whole blocks, then lines of the next one.
    let excess = this.lineCount + lines.length - MAX_VIEW_LINES;
    let whole = 0;
    while (excess > 0 && whole < this.blocks.length && this.blocks[whole].lines <= excess) {
      excess -= this.blocks[whole].lines;
      whole += 1;
    }
    const partial = whole < this.blocks.length ? Math.max(0, excess) : 0;
    // Their height (lines of a hidden kind take none), for an operator who
    // stays on lines further down.
    let removed = 0;
    for (const block of this.blocks.splice(0, whole)) {
      removed += this.shownLines(block) * LINE_PX;
      block.node.remove();
      this.lineCount -= block.lines;
    }
    if (partial > 0) {
      const first = this.blocks[0];
      for (let i = 0; i < partial; i++) {
        const kind = first.node.firstChild.kind;
        if (!this.hidden.has(kind)) removed += LINE_PX;
        first.kinds[kind] -= 1;
        first.node.firstChild.remove();
      }
      first.lines -= partial;
      this.lineCount -= partial;
      this.size(first);
    }
    if (!shown) this.top = Math.max(0, this.top - removed);
    // Lines that would fall off at once are never drawn.
    const over = this.lineCount + lines.length - MAX_VIEW_LINES;
    this.append(over > 0 ? lines.slice(over) : lines);
    if (!shown) return;
    if (this.atEnd) {
      pre.scrollTop = pre.scrollHeight;
    } else if (removed > 0) {
      pre.scrollTop = Math.max(0, this.top - removed);
    }
    this.remember();
  }

  // A push's lines go into a block of their own: laying out a block costs
  // what it holds, so no push lays out lines it did not bring. Only a few
  // lines join a small last block, so that a quiet receiver makes no blocks
  // of one line each.
  append(lines) {
    let at = 0;
    const last = this.blocks[this.blocks.length - 1];
    if (last && last.lines < SMALL_BLOCK_LINES && lines.length < SMALL_BLOCK_LINES) {
      last.node.append(fill(last, lines));
      this.size(last);
      at = lines.length;
    }
    const blocks = document.createDocumentFragment();
    while (at < lines.length) {
      const take = Math.min(BLOCK_LINES, lines.length - at);
      const block = { node: document.createElement('div'), lines: 0, kinds: {} };
      block.node.append(fill(block, lines.slice(at, at + take)));
      this.size(block);
      blocks.append(block.node);
      this.blocks.push(block);
      at += take;
    }
    this.pre.append(blocks);
    this.lineCount += lines.length;
  }

  shownLines(block) {
    let count = block.lines;
    for (const kind of this.hidden) count -= block.kinds[kind] ?? 0;
    return count;
  }

  // The height a block out of sight is taken to have: exactly its own.
  size(block) {
    block.node.style.containIntrinsicHeight = `${this.shownLines(block) * LINE_PX}px`;
  }

  // Showing the tab: "All Msg" goes to its last line; the others come back
  // where the operator left them.
  show(toEnd) {
    this.draw();
    const pre = this.pre;
    pre.scrollTop = toEnd || this.atEnd ? pre.scrollHeight : this.top;
    this.remember();
  }

  // The view's text, each line as the log file holds it.
  text() {
    return this.blocks.map((block) => [...block.node.children].map((line) => line.textContent).join('\n')).join('\n');
  }

  // Shows or hides a kind; a view at its end stays there.
  showKind(kind, shown) {
    if (this.shown()) this.remember();
    if (shown) this.hidden.delete(kind);
    else this.hidden.add(kind);
    for (const block of this.blocks) this.size(block);
    this.pre.classList.toggle(`hide-${kind}`, !shown);
    if (this.shown() && this.atEnd) this.pre.scrollTop = this.pre.scrollHeight;
  }
}

// The elements of lines for a block, counted in it by kind.
function fill(block, lines) {
  const nodes = document.createDocumentFragment();
  for (const line of lines) {
    nodes.append(lineElement(line));
    block.kinds[line.kind] = (block.kinds[line.kind] ?? 0) + 1;
  }
  block.lines += lines.length;
  return nodes;
}

// A line's element: its text as written, its kind as a class.
function lineElement(line) {
  const node = document.createElement('div');
  node.className = line.borrowed ? `ln k-${line.kind} borrowed` : `ln k-${line.kind}`;
  node.textContent = line.text;
  node.kind = line.kind;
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
    if (this.dirty.size === 0) requestAnimationFrame(() => this.drawDirty());
    this.dirty.add(channel);
  },

  drawDirty() {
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
