// The grid's context menu. It is opened for one unit, which it names, and
// every item chosen in it acts on that unit, whatever rows come and go while
// it is open.
'use strict';

const menu = {
  entries: [],
  stack: [],
  target: null, // the row of the unit the menu was opened for

  open(x, y, target) {
    this.close();
    if (!target || target.unit < 0) return;
    this.target = { unit: target.unit, unitText: target.unitText, account: target.account };
    this.show(this.entries, x, y, null);
  },

  show(entries, x, y, parentEntry) {
    const list = element('div', { class: 'menu', role: 'menu' });
    if (parentEntry) {
      list.setAttribute('aria-label', parentEntry.caption);
    } else {
      const { unitText, account } = this.target;
      list.setAttribute('aria-label', `Unit ${unitText}`);
      list.append(element('div', {
        class: 'title',
        'aria-hidden': 'true',
        text: account ? `Unit ${unitText} [Account ${account}]` : `Unit ${unitText}`,
      }));
    }
    for (const entry of entries) {
      if (entry.separator) {
        list.append(element('div', { class: 'separator', role: 'separator' }));
        continue;
      }
      const item = element('div', {
        class: entry.submenu ? 'item has-submenu' : 'item',
        role: 'menuitem',
        tabindex: '-1',
        text: entry.caption,
      });
      if (entry.submenu) {
        item.setAttribute('aria-haspopup', 'menu');
        const openSub = () => {
          this.closeFrom(list);
          const rect = item.getBoundingClientRect();
          this.show(entry.submenu, rect.right, rect.top, entry);
        };
        item.addEventListener('mouseenter', openSub);
        item.addEventListener('click', openSub);
        item.addEventListener('keydown', (event) => {
          if (event.key === 'ArrowRight' || event.key === 'Enter') {
            openSub();
            this.stack[this.stack.length - 1].querySelector('[role=menuitem]')?.focus();
          }
        });
      } else {
        item.addEventListener('mouseenter', () => this.closeFrom(list));
        const choose = (event) => {
          const ctrl = event.ctrlKey;
          const { unit } = this.target;
          this.close();
          startCommand(entry.action, ctrl, unit);
        };
        item.addEventListener('click', choose);
        item.addEventListener('keydown', (event) => {
          if (event.key === 'Enter') choose(event);
        });
      }
      list.append(item);
    }
    list.addEventListener('keydown', (event) => this.keys(event, list));
    $('menus').append(list);
    const box = list.getBoundingClientRect();
    list.style.left = `${Math.min(x, window.innerWidth - box.width - 4)}px`;
    list.style.top = `${Math.min(y, window.innerHeight - box.height - 4)}px`;
    this.stack.push(list);
    (list.querySelector('[role=menuitem]') ?? list).focus();
  },

  keys(event, list) {
    const items = [...list.querySelectorAll(':scope > [role=menuitem]')];
    const at = items.indexOf(document.activeElement);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      const step = event.key === 'ArrowDown' ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    } else if (event.key === 'Escape' || (event.key === 'ArrowLeft' && this.stack.length > 1)) {
      const parent = this.stack.length > 1;
      this.closeFrom(this.stack[this.stack.length - 2] ?? null);
      if (!parent || event.key === 'Escape') this.close();
    } else {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
  },

  // Closes the submenus opened from the given menu.
  closeFrom(list) {
    while (this.stack.length && this.stack[this.stack.length - 1] !== list) {
      this.stack.pop().remove();
    }
  },

  close() {
    const wasOpen = this.stack.length > 0;
    this.closeFrom(null);
    if (wasOpen) $('grid').focus();
  },
};

document.addEventListener('mousedown', (event) => {
  if (!event.target.closest('.menu')) menu.close();
});
