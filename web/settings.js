// The Settings tab: the settings grid, "Play Sounds" and the change of the
// admin password.
'use strict';

let serialPorts = [];
// Characters a value cell takes.
const kValueLength = '7';

function showSettings(settings) {
  serialPorts = settings.serialPorts;
  $('playSounds').checked = settings.playSounds;
  setPlaySounds(settings.playSounds);
  const body = $('settingsRows');
  const focusedRow = document.activeElement?.dataset?.row;
  body.replaceChildren(...settings.rows.map((row, index) => settingsRow(row, index)));
  if (focusedRow !== undefined) body.querySelector(`[data-row="${focusedRow}"]`)?.focus();
}

function settingsRow(row, index) {
  if (row.choice) return settingsRowOf(row, serialPortCell(row, index));
  const editor = element('input', {
    type: 'text', maxlength: kValueLength, 'aria-label': row.caption, 'data-row': String(index), value: row.value,
  });
  editor.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') editor.blur();
  });
  editor.addEventListener('change', () => send({ type: 'setting', row: index, value: editor.value }));
  const value = element('td', { class: 'value' }, editor);
  if (row.unit) value.append(element('span', { class: 'unit', text: ` ${row.unit}` }));
  return settingsRowOf(row, value);
}

// An editable list: the machine's serial ports to pick from, and any name
// typed (an adapter not plugged in yet, USB0, pts/3); posted when it loses
// the focus.
function serialPortCell(row, index) {
  const choices = element('datalist', { id: 'serialPortChoices' });
  for (const name of serialPorts) choices.append(element('option', { value: name }));
  const editor = element('input', {
    type: 'text', maxlength: kValueLength, list: 'serialPortChoices', 'aria-label': row.caption,
    'data-row': String(index),
    value: row.value, autocomplete: 'off', spellcheck: 'false',
  });
  editor.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') editor.blur();
  });
  editor.addEventListener('blur', () => {
    if (editor.value !== row.value) send({ type: 'setting', row: index, value: editor.value });
  });
  return element('td', { class: 'value' }, editor, choices);
}

function settingsRowOf(row, value) {
  return element('tr', { title: row.hint, role: 'row' },
    element('td', { class: 'key', role: 'rowheader', text: row.caption }), value);
}

$('playSounds').addEventListener('change', () => send({ type: 'playSounds', on: $('playSounds').checked }));

// The change window. Both fields are masked, so the admin password never
// shows on screen.
function passwordChangeWindow(window) {
  const field = (label) =>
    element('input', { type: 'password', 'aria-label': label, autocomplete: 'off', spellcheck: 'false' });
  const current = field('Current Password:');
  const next = field('New Password:');
  current.value = window.preset;
  const box = dialog({
    caption: 'Security Options',
    className: 'security',
    body: [
      element('p', { class: 'prompt', text: 'Changing Admin Password:' }),
      element('label', { class: 'field', text: 'Current Password:' }), current,
      element('label', { class: 'field', text: 'New Password:' }), next,
    ],
    focus: window.focusNew ? next : current,
    buttons: [
      {
        caption: 'OK',
        isDefault: true,
        run: () => {
          ask({ type: 'passwordChange', current: current.value, next: next.value }, (reply) => {
            passwordWait(box.box, box.box.querySelector('.buttons button'), Date.now() + (reply.wait ?? 0));
            if (!reply.box) return;
            messageBox(reply.box, reply.text, () => {
              if (reply.close) box.close();
            });
          });
          return false;
        },
      },
      { caption: 'Cancel', isCancel: true, run: () => {} },
    ],
  });
}

$('changePassword').addEventListener('click', (event) => {
  event.preventDefault();
  ask({ type: 'passwordWindow' }, (window) => {
    if (window.failed) messageBox('error', window.failed);
    else passwordChangeWindow(window);
  });
});
