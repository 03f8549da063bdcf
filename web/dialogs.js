// What both pages draw their boxes with: the monitor's and the console's.
'use strict';

const $ = (id) => document.getElementById(id);

function element(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

// A modal box of this page: a caption, a body, and its buttons. Each button's
// handler gets the click event (for the Ctrl key) and closes the box unless it
// returns false.
// A message box is named by its text, so a screen reader says what it asks.
// subject, when given, is a line under the caption that says what the box is
// about (which command for which unit). onClose runs once the box is gone.
function dialog({ caption, name = caption, subject, body = [], buttons, focus, className = '', onClose }) {
  const layer = element('div', { class: 'layer' });
  const box = element('div', {
    class: `dialog ${className}`,
    role: 'dialog',
    'aria-modal': 'true',
    'aria-label': name,
  });
  const close = () => {
    if (!layer.isConnected) return;
    layer.remove();
    const next = $('dialogs').lastElementChild?.querySelector('input, button');
    (next ?? document.querySelector('[data-focus-home]') ?? document.body).focus();
    onClose?.();
  };
  const row = element('div', { class: 'buttons' });
  for (const button of buttons) {
    const node = element('button', { type: 'button', text: button.caption });
    node.addEventListener('click', (event) => {
      if (button.run(event) !== false) close();
    });
    button.node = node;
    row.append(node);
  }
  box.append(element('div', { class: 'caption', text: caption }));
  if (subject) box.append(element('p', { class: 'subject', text: subject }));
  box.append(...body, row);
  box.addEventListener('keydown', (event) => {
    const byDefault = buttons.find((b) => b.isDefault);
    const byCancel = buttons.find((b) => b.isCancel);
    if (event.key === 'Enter' && byDefault && !byDefault.node.disabled && event.target.tagName !== 'BUTTON') {
      event.preventDefault();
      if (byDefault.run(event) !== false) close();
    } else if (event.key === 'Escape' && byCancel) {
      event.preventDefault();
      if (byCancel.run(event) !== false) close();
    } else if (event.key === 'Tab') {
      const focusable = [...box.querySelectorAll('input, button, select')];
      const at = focusable.indexOf(document.activeElement);
      const next = (at + (event.shiftKey ? -1 : 1) + focusable.length) % focusable.length;
      focusable[next].focus();
      event.preventDefault();
    }
  });
  layer.append(box);
  $('dialogs').append(layer);
  (focus ?? buttons.find((b) => b.isDefault)?.node ?? buttons[0].node).focus();
  return { close, box };
}

// After wrong admin passwords the program takes the next answer only after a
// wait: the box shows it and holds its OK button back until the time given
// (Date.now() based) has come.
function passwordWait(box, ok, until) {
  box.querySelector('.password-wait')?.remove();
  const note = element('p', { class: 'password-wait', role: 'status' });
  box.querySelector('.buttons').before(note);
  const tick = () => {
    const left = Math.ceil((until - Date.now()) / 1000);
    if (left <= 0 || !box.isConnected) {
      note.remove();
      ok.disabled = false;
      return;
    }
    note.textContent = `Too many wrong passwords: the next one is taken in ${left} s.`;
    ok.disabled = true;
    setTimeout(tick, 250);
  };
  tick();
}

// A message box with an OK button; then continues.
function messageBox(kind, text, then = () => {}, subject = undefined) {
  const caption = { warning: 'Warning', error: 'Error', information: 'Information' }[kind];
  dialog({
    caption,
    name: text,
    subject,
    className: kind,
    body: [element('p', { class: 'message', text })],
    buttons: [{ caption: 'OK', isDefault: true, isCancel: true, run: () => then() }],
  });
}

// Every question asks for something that cannot be undone (closing the
// receiver, deleting a unit's record): No has the focus, so a stray Enter or
// Escape leaves things as they are, and Yes takes a deliberate choice.
function question(text, onAnswer, subject = undefined) {
  dialog({
    caption: 'Confirmation',
    name: text,
    subject,
    body: [element('p', { class: 'message', text })],
    buttons: [
      { caption: 'Yes', run: () => onAnswer(true) },
      { caption: 'No', isDefault: true, isCancel: true, run: () => onAnswer(false) },
    ],
  });
}

// Fetches a file of the program with the session (no cookie carries it) and
// hands it to the browser as a download under the name the program gave it.
async function download(url) {
  const response = await fetch(url, { headers: authorization(), cache: 'no-store' });
  if (!response.ok) {
    messageBox('error', await response.text());
    return;
  }
  const disposition = response.headers.get('Content-Disposition') ?? '';
  const name = /filename="?([^";]+)"?/.exec(disposition)?.[1] ?? url.split('/').pop();
  const href = URL.createObjectURL(await response.blob());
  const link = element('a', { href, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(href), 60_000);
}

// The help chooser: a language's button hands its file over as a download, or
// says the file is missing. ask sends a request and calls back with its answer.
function helpChooser(ask, onClose) {
  const choose = (lang) => () => {
    ask({ type: 'help', lang }, (reply) => {
      if (reply.url) {
        chooser.close();
        download(reply.url);
      } else {
        messageBox('information', reply.message);
      }
    });
    return false;
  };
  const chooser = dialog({
    caption: 'Help Options',
    onClose,
    body: [element('p', { class: 'prompt', text: 'Choose language:' })],
    buttons: [
      { caption: 'EN', isDefault: true, run: choose('EN') },
      { caption: 'RU', run: choose('RU') },
    ],
  });
  chooser.box.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') chooser.close();
  });
}
