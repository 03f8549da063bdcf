// The three log views ("All Msg", "Imp Msg", "Errors"). A view keeps its
// newest MAX_VIEW_LINES lines. A push adds only its new lines and drops only
// the lines that fall off the front, so an alarm burst costs the page what
// is new, not the whole view; the operator's text selection stays, and so
// does the scroll position: at the end the view follows the new lines,
// scrolled up it stays on the same lines while older ones fall off above.
'use strict';

const MAX_VIEW_LINES = 20000;
const VIEW_CHANNELS = ['all', 'imp', 'errors'];
// Lines are held in blocks (each one <div> with one text node) of at most
// BLOCK_LINES; a block falls off the front as one. A block of fewer than
// SMALL_BLOCK_LINES takes the lines of small pushes too.
const BLOCK_LINES = 200;
const SMALL_BLOCK_LINES = 32;

class LogView {
  constructor(pre) {
    this.pre = pre;
    this.blocks = []; // { node, text, lines }, oldest first
    this.lineCount = 0;
    this.waiting = []; // lines not drawn yet
    this.replace = false; // the waiting lines replace the view
    this.atEnd = true; // where the operator left the view
    this.top = 0;
    this.lineHeight = 0;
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

  // The whole view anew (a page opening, the 5-minute clearing).
  set(lines) {
    this.waiting = lines.flatMap(splitLine).slice(-MAX_VIEW_LINES);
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
    // Their height, read before anything changes, when the operator stays on
    // lines further down.
    let removed = 0;
    if (!shown) {
      let lineCount = partial;
      for (let i = 0; i < whole; i++) lineCount += this.blocks[i].lines;
      this.top = Math.max(0, this.top - lineCount * this.lineHeight);
    } else if (!this.atEnd) {
      for (let i = 0; i < whole; i++) removed += this.blocks[i].node.getBoundingClientRect().height;
      if (partial > 0) {
        const block = this.blocks[whole];
        this.lineHeight = block.node.getBoundingClientRect().height / block.lines;
        removed += partial * this.lineHeight;
      }
    }
    if (shown && this.lineHeight === 0 && this.blocks.length > 0) {
      this.lineHeight = this.blocks[0].node.getBoundingClientRect().height / this.blocks[0].lines;
    }
    for (const block of this.blocks.splice(0, whole)) {
      block.node.remove();
      this.lineCount -= block.lines;
    }
    if (partial > 0) {
      const first = this.blocks[0];
      first.text.deleteData(0, offsetAfterLines(first.text.data, partial));
      first.lines -= partial;
      this.lineCount -= partial;
    }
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
      last.text.appendData(blockText(lines, 0, lines.length, last.text.data.endsWith('\n') ? '' : '\n'));
      last.lines += lines.length;
      at = lines.length;
    }
    while (at < lines.length) {
      const take = Math.min(BLOCK_LINES, lines.length - at);
      const text = document.createTextNode(blockText(lines, at, at + take, ''));
      const node = document.createElement('div');
      node.append(text);
      this.pre.append(node);
      this.blocks.push({ node, text, lines: take });
      at += take;
    }
    this.lineCount += lines.length;
  }

  // Showing the tab: "All Msg" goes to its last line; the others come back
  // where the operator left them.
  show(toEnd) {
    this.draw();
    const pre = this.pre;
    pre.scrollTop = toEnd || this.atEnd ? pre.scrollHeight : this.top;
    this.remember();
  }

  text() {
    return this.blocks.map((block) => block.text.data).join('\n');
  }
}

// The text of lines[from, to) for one block: lines separated by line breaks.
// A block whose last line is empty gets one break more, since a break at the
// end of a block shows no line of its own.
function blockText(lines, from, to, before) {
  const part = lines.slice(from, to);
  return before + part.join('\n') + (part[part.length - 1] === '' ? '\n' : '');
}

// A line as the view shows it: without its line break at the end, and one
// line for each line break within it.
function splitLine(text) {
  if (!/[\r\n]/.test(text)) return [text];
  return text.replace(/(\r\n|\r|\n)$/, '').split(/\r\n|\r|\n/);
}

// Where the text after its first count lines begins.
function offsetAfterLines(data, count) {
  let at = 0;
  for (let i = 0; i < count; i++) {
    const next = data.indexOf('\n', at);
    if (next < 0) return data.length;
    at = next + 1;
  }
  return at;
}

const logViews = {
  views: Object.fromEntries(VIEW_CHANNELS.map((channel) => [channel, new LogView($(`view-${channel}`))])),
  dirty: new Set(),

  set(channel, view) {
    this.views[channel].set(view.lines);
    this.queue(channel);
  },

  // The lines of one push: { channel, text, blank } each.
  add(lines) {
    const byChannel = new Map();
    for (const line of lines) {
      if (!this.views[line.channel]) continue;
      if (!byChannel.has(line.channel)) byChannel.set(line.channel, []);
      const list = byChannel.get(line.channel);
      if (line.blank) list.push('');
      if (/[\r\n]/.test(line.text)) list.push(...splitLine(line.text));
      else list.push(line.text);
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
