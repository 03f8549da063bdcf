// The page's one channel back to the program that served it.
//
// The channel signs in with its first message: with the session secret this
// tab was given before (kept in this origin's sessionStorage, which no other
// port or site can read, and never in a cookie, which the browser would send
// to every port of the host), or else with the token of the address the
// program printed, which is taken out of the address bar at once.
'use strict';

let socket = null;
let nextId = 1;
const waiting = new Map(); // request id -> function taking the answer
let closed = false; // the program said it closed: losing the channel is no news then
let signedIn = false;

const sessionKey = 'talveroSession';

// The token of the printed address ("#token=..."; "?token=" as well).
const printedToken = (() => {
  const fromHash = new URLSearchParams(location.hash.slice(1)).get('token');
  const query = new URLSearchParams(location.search);
  const token = fromHash ?? query.get('token');
  if (token !== null) {
    query.delete('token');
    const rest = query.toString();
    history.replaceState(null, '', location.pathname + (rest ? `?${rest}` : ''));
  }
  return token;
})();

function session() {
  return sessionStorage.getItem(sessionKey);
}

// What a fetch of the program's own data shows instead of a cookie.
function authorization() {
  return { Authorization: `Bearer ${session() ?? ''}` };
}

function send(message) {
  if (signedIn && socket && socket.readyState === WebSocket.OPEN) {
    socket.send(JSON.stringify(message));
  }
}

// Sends a request and calls back with its answer.
function ask(message, onAnswer) {
  const id = nextId++;
  waiting.set(id, onAnswer);
  send({ ...message, id });
}

// Opens the channel: answers go to their askers, every other message to the
// handler of its type; lost runs when the channel goes without a word. A
// refused sign-in reaches the "closed" handler with its reason.
function connect(handlers, lost) {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  socket = new WebSocket(`${scheme}://${location.host}/ws`);
  socket.addEventListener('open', () => {
    socket.send(JSON.stringify({ type: 'signIn', session: session() ?? undefined, token: printedToken ?? undefined }));
  });
  socket.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    if (message.type === 'signedIn') {
      sessionStorage.setItem(sessionKey, message.session);
      signedIn = true;
      $('connection').textContent = 'connected';
      return;
    }
    if (message.type === 'signInRefused') {
      closed = true;
      handlers.closed?.({ text: message.text });
      return;
    }
    if (message.id !== undefined && waiting.has(message.id)) {
      const onAnswer = waiting.get(message.id);
      waiting.delete(message.id);
      onAnswer(message);
      return;
    }
    handlers[message.type]?.(message);
  });
  socket.addEventListener('close', () => {
    signedIn = false;
    if (!closed) lost();
  });
}
