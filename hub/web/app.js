// The hub's page: one script, no framework. Every text from the server goes in through textContent,
// never as markup. State changes send the session's CSRF token; the live tree comes over /ws/web.
'use strict';

const state = { me: null, csrf: '', tree: { channels: [], overlay_only: [] }, members: [], auditBefore: 0,
  socket: null, backoff: 1000, music: new Map(), hubOffset: 0, maxUpload: 50 * 1024 * 1024 };

const $ = (id) => document.getElementById(id);
const el = (tag, props = {}, ...children) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v; else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v); else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
};

function say(text) { $('status').textContent = text || ''; }

async function api(method, path, body) {
  const opts = { method, headers: {}, credentials: 'same-origin' };
  if (body !== undefined) {
    opts.headers['Content-Type'] = 'application/json';
    opts.body = JSON.stringify(body);
  }
  if (method !== 'GET' && state.csrf) opts.headers['X-CSRF-Token'] = state.csrf;
  const res = await fetch(path, opts);
  let data = {};
  try { data = await res.json(); } catch (e) { data = {}; }
  if (res.status === 401 && state.me && path !== '/api/signin') { signedOut(); }
  if (!res.ok) throw new Error(data.error || ('The hub answered ' + res.status));
  if (data.csrf) state.csrf = data.csrf;
  return data;
}

const isOfficer = () => state.me && (state.me.role === 'officer' || state.me.role === 'owner');

function show(view) {
  for (const s of document.querySelectorAll('.view')) s.hidden = s.id !== 'view-' + view;
  for (const a of document.querySelectorAll('#nav a')) {
    if (a.dataset.view === view) a.setAttribute('aria-current', 'page'); else a.removeAttribute('aria-current');
  }
  if (view === 'pcs') loadDevices();
  if (view === 'music') loadMusic();
  if (view === 'members') loadMembers();
  if (view === 'audit') { $('audit').textContent = ''; state.auditBefore = 0; loadAudit(); }
  if (view === 'tree' && isOfficer()) { loadPushes(); loadMembers(); }
}

function route() {
  if (!state.me) return;
  const hash = location.hash.replace('#', '');
  let view = ['tree', 'music', 'pcs', 'members', 'audit', 'account'].includes(hash) ? hash : 'tree';
  if (location.pathname === '/link' && !hash) view = 'pcs';
  if ((view === 'members' || view === 'audit') && !isOfficer()) view = 'tree';
  show(view);
}

function signedIn(me) {
  state.me = me.member;
  if (me.csrf) state.csrf = me.csrf;
  $('who').hidden = false;
  $('who-name').textContent = me.member.name;
  $('who-role').textContent = me.member.role;
  $('nav').hidden = false;
  for (const e of document.querySelectorAll('[data-officer]')) e.hidden = !isOfficer();
  for (const e of document.querySelectorAll('[data-owner]')) e.hidden = me.member.role !== 'owner';
  $('password-user').value = me.member.name;
  if (me.member.role !== 'owner') $('invite-role').querySelector('[value=officer]').remove();
  const code = new URLSearchParams(location.search).get('code');
  if (code) $('link-code').value = code;
  connect();
  route();
}

function signedOut() {
  state.me = null;
  state.csrf = '';
  if (state.socket) state.socket.close();
  $('who').hidden = true;
  $('nav').hidden = true;
  for (const s of document.querySelectorAll('.view')) s.hidden = true;
  $('view-signin').hidden = false;
  $('signin-name').focus();
}

// The live tree: one WebSocket, reconnected with a growing pause when it drops.
function connect() {
  const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws/web';
  const ws = new WebSocket(url);
  state.socket = ws;
  ws.onopen = () => { state.backoff = 1000; $('live').textContent = 'live'; $('live').classList.add('on'); };
  ws.onmessage = (ev) => {
    let msg;
    try { msg = JSON.parse(ev.data); } catch (e) { return; }
    if (msg.type === 'tree') {
      state.tree = msg.tree;
      renderTree();
      // The music cards are drawn again only for a new set of channels: a file being chosen stays.
      const names = msg.tree.channels.map((c) => c.name).join('\n');
      if (names !== state.musicChannels) { state.musicChannels = names; renderMusic(); }
    }
    else if (msg.type === 'music') { keepMusic(msg); renderMusic(); }
    else if (msg.type === 'pushes' && isOfficer()) loadPushes();
    else if (msg.type === 'devices') loadDevices();
  };
  ws.onclose = () => {
    $('live').textContent = 'offline';
    $('live').classList.remove('on');
    if (state.socket !== ws || !state.me) return;
    setTimeout(() => { if (state.me) connect(); }, state.backoff);
    state.backoff = Math.min(state.backoff * 2, 30000);
  };
}

function renderTree() {
  const box = $('tree');
  box.textContent = '';
  const people = [];
  for (const c of state.tree.channels) {
    const list = el('ul', { class: 'list' });
    for (const p of c.people) {
      people.push({ name: p.name, hash: p.hash || '', channel: c.name });
      const row = el('li', { class: 'person' + (p.talking ? ' talking' : '') },
        el('span', { class: 'dot', 'aria-hidden': 'true' }),
        el('span', { class: 'name', text: p.name }));
      if (p.talking) row.append(el('span', { class: 'sr', text: '(talking)' }));
      if (p.member) row.append(el('span', { class: 'badge', text: 'member ' + p.member }));
      if (isOfficer()) {
        row.append(el('button', { type: 'button', class: 'small secondary', text: 'Mute…',
          'aria-label': 'Mute ' + p.name + ' for the clan', onclick: () => pickPerson(p) }));
      }
      list.append(row);
    }
    if (!c.people.length) list.append(el('li', { class: 'empty', text: 'empty' }));
    box.append(el('div', { class: 'channel', 'data-channel': c.name }, el('h3', { text: c.name }), list));
  }
  if (!state.tree.channels.length) box.append(el('p', { class: 'empty', text: 'No overlay is reporting yet.' }));
  $('overlay-only').textContent = '';
  for (const m of state.tree.overlay_only) $('overlay-only').append(el('li', { text: m }));
  $('overlay-only-box').hidden = !state.tree.overlay_only.length;
  if (isOfficer()) fillPushChoices(people);
}

function fillPushChoices(people) {
  const keep = (sel) => sel.value;
  const person = $('push-person'), channel = $('push-channel');
  const was = keep(person), wasChannel = keep(channel);
  person.textContent = '';
  for (const p of people) {
    person.append(el('option', { value: JSON.stringify([p.name, p.hash]), text: p.name + ' (' + p.channel + ')' }));
  }
  if (was) person.value = was;
  channel.textContent = '';
  for (const c of state.tree.channels) channel.append(el('option', { value: c.name, text: c.name }));
  if (wasChannel) channel.value = wasChannel;
}

function pickPerson(p) {
  document.querySelector('#push-form [value=mute]').checked = true;
  updatePushForm();
  $('push-person').value = JSON.stringify([p.name, p.hash || '']);
  $('push-person').focus();
}

function updatePushForm() {
  const kind = document.querySelector('#push-form [name=kind]:checked').value;
  const scope = $('push-scope').value;
  $('push-person-row').hidden = kind !== 'mute';
  $('push-duration-row').hidden = kind !== 'deafen';
  $('push-channel-row').hidden = scope !== 'channel';
  $('push-member-row').hidden = scope !== 'member';
}

// Refills the list `id` from GET `path`: an item for each entry of the answer's `key`, or `empty`.
async function fillList(id, path, key, item, empty) {
  try {
    const data = await api('GET', path);
    const list = $(id);
    list.textContent = '';
    for (const entry of data[key]) list.append(item(entry));
    if (!data[key].length) list.append(el('li', { class: 'empty', text: empty }));
  } catch (e) { say(e.message); }
}

function loadPushes() {
  return fillList('pushes', '/api/pushes', 'pushes', (p) => {
    let what = p.kind === 'mute' ? 'Mute ' + (p.person.name || p.person.hash) : 'Quiet (leaders speak)';
    what += ' → ' + (p.scope === 'clan' ? 'whole clan' : p.scope === 'channel' ? 'channel ' + p.channel : 'member ' + p.member);
    if (p.expires_at) what += ', until ' + new Date(p.expires_at * 1000).toLocaleTimeString();
    what += ' (by ' + p.by + ')';
    return el('li', {}, el('span', { text: what }), el('button', { type: 'button', class: 'small',
      text: 'Lift', 'aria-label': 'Lift: ' + what, onclick: () => lift(p.id) }));
  }, 'None.');
}

async function lift(id) {
  try { await api('POST', '/api/pushes/lift', { id }); say('Lifted.'); loadPushes(); } catch (e) { say(e.message); }
}

function loadDevices() {
  return fillList('devices', '/api/devices', 'devices', (d) => {
    const seen = new Date(d.last_seen * 1000).toLocaleString();
    return el('li', { 'data-device': d.id }, el('span', { text: d.name + ' — last seen ' + seen }),
      el('button', { type: 'button', class: 'small secondary', text: 'Unlink', 'aria-label': 'Unlink ' + d.name,
        onclick: async () => {
          try { await api('POST', '/api/devices/unlink', { id: d.id }); say('Unlinked ' + d.name + '.'); loadDevices(); }
          catch (e) { say(e.message); }
        } }));
  }, 'No linked PC.');
}

async function loadMembers() {
  if (!isOfficer()) return;
  try {
    const data = await api('GET', '/api/members');
    state.members = data.members;
    const body = $('members');
    body.textContent = '';
    const pick = $('push-member');
    const was = pick.value;
    pick.textContent = '';
    for (const m of data.members) {
      if (!m.disabled) pick.append(el('option', { value: String(m.id), text: m.name }));
      const action = m.id === state.me.id ? el('span') : el('button', { type: 'button', class: 'small secondary',
        text: m.disabled ? 'Enable' : 'Disable', 'aria-label': (m.disabled ? 'Enable ' : 'Disable ') + m.name,
        onclick: async () => {
          if (!m.disabled && !confirm('Disable ' + m.name + '? His sessions end and his PCs are unlinked.')) return;
          try { await api('POST', m.disabled ? '/api/members/enable' : '/api/members/disable', { id: m.id }); loadMembers(); }
          catch (e) { say(e.message); }
        } });
      const st = m.disabled ? 'disabled' : (m.has_password ? 'active' : 'not signed up yet');
      body.append(el('tr', {}, el('td', { text: m.name }), el('td', { text: m.role }), el('td', { text: st }), el('td', {}, action)));
    }
    if (was) pick.value = was;
  } catch (e) { say(e.message); }
}

async function loadAudit() {
  try {
    const data = await api('GET', '/api/audit' + (state.auditBefore ? '?before=' + state.auditBefore : ''));
    for (const e of data.entries) {
      const at = new Date(e.at * 1000);
      $('audit').append(el('li', {}, el('span', { text: (e.actor || 'command line') + ': ' + e.detail }),
        el('time', { datetime: at.toISOString(), text: at.toLocaleString() })));
      state.auditBefore = e.id;
    }
    $('audit-more').hidden = data.entries.length < 100;
  } catch (e) { say(e.message); }
}

function wire() {
  $('signin-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    say('');
    try {
      await api('POST', '/api/signin', { name: $('signin-name').value, password: $('signin-password').value });
      $('signin-password').value = '';
      $('view-signin').hidden = true;
      applyMe(await api('GET', '/api/me'));
    } catch (e) { say(e.message); }
  });
  $('signup-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    try {
      await api('POST', '/api/signup', { token: state.invite, name: $('signup-name').value,
        password: $('signup-password').value });
      history.replaceState(null, '', '/');
      $('view-signup').hidden = true;
      applyMe(await api('GET', '/api/me'));
    } catch (e) { say(e.message); }
  });
  $('signout').addEventListener('click', async () => {
    try { await api('POST', '/api/signout', {}); } catch (e) { /* signed out anyway */ }
    signedOut();
  });
  let pending = '';
  $('link-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    say('');
    try {
      const data = await api('POST', '/api/link/check', { code: $('link-code').value });
      pending = $('link-code').value;
      $('link-device').textContent = 'Link the PC named "' + data.device_name + '" to your account?';
      $('link-device').hidden = false;
      $('link-approve').hidden = false;
      $('link-deny').hidden = false;
      $('link-approve').focus();
    } catch (e) { say(e.message); }
  });
  const decide = async (approve) => {
    try {
      await api('POST', approve ? '/api/link' : '/api/link/deny', { code: pending });
      say(approve ? 'Linked. The overlay connects within a few seconds.' : 'Refused.');
      $('link-code').value = '';
      for (const id of ['link-device', 'link-approve', 'link-deny']) $(id).hidden = true;
      loadDevices();
    } catch (e) { say(e.message); }
  };
  $('link-approve').addEventListener('click', () => decide(true));
  $('link-deny').addEventListener('click', () => decide(false));
  $('invite-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    try {
      const data = await api('POST', '/api/invites', { role: $('invite-role').value, hours: Number($('invite-hours').value) });
      $('invite-url').value = data.url;
      $('invite-result').hidden = false;
      $('invite-url').select();
    } catch (e) { say(e.message); }
  });
  for (const r of document.querySelectorAll('#push-form [name=kind]')) r.addEventListener('change', updatePushForm);
  $('push-scope').addEventListener('change', updatePushForm);
  $('push-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const kind = document.querySelector('#push-form [name=kind]:checked').value;
    const body = { kind, scope: $('push-scope').value };
    if (kind === 'mute') {
      if (!$('push-person').value) { say('Pick a person from the tree first.'); return; }
      const [name, hash] = JSON.parse($('push-person').value);
      body.person_name = name;
      body.person_hash = hash;
    } else if ($('push-duration').value) {
      body.duration_s = Number($('push-duration').value);
    }
    if (body.scope === 'channel') body.channel = $('push-channel').value;
    if (body.scope === 'member') body.member_id = Number($('push-member').value);
    try { await api('POST', '/api/pushes', body); say('Pushed.'); loadPushes(); } catch (e) { say(e.message); }
  });
  $('audit-more').addEventListener('click', loadAudit);
  $('password-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    try {
      await api('POST', '/api/password', { current: $('password-current').value, new: $('password-new').value });
      $('password-current').value = '';
      $('password-new').value = '';
      say('Password changed. Your other sessions have ended.');
    } catch (e) { say(e.message); }
  });
  $('settings-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    try {
      await api('POST', '/api/settings', { public_tree: $('public-tree').checked, max_upload_mb: Number($('max-upload').value) });
      $('music-limit').textContent = $('max-upload').value;
      say('Saved.');
    }
    catch (e) { say(e.message); }
  });
  window.addEventListener('hashchange', route);
}

// The channels' music: the last state of each, from /api/music and then the socket's "music" messages.
function keepMusic(m) {
  const held = state.music.get(m.channel);
  if (held && held.revision > m.revision) return;
  state.music.set(m.channel, m);
}

async function loadMusic() {
  try {
    const data = await api('GET', '/api/music');
    // The hub's clock, near enough for showing the time played.
    state.hubOffset = data.hub_ms - Date.now();
    state.maxUpload = data.max_upload_bytes;
    $('music-limit').textContent = Math.round(data.max_upload_bytes / 1048576);
    for (const m of data.channels) keepMusic(m);
    renderMusic();
  } catch (e) { say(e.message); }
}

const clock = (ms) => {
  const s = Math.max(0, Math.floor(ms / 1000));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
};
const mine = (t) => state.me && t.added_by === state.me.name;

function positionOf(now) {
  return now.paused_at_ms !== null ? now.paused_at_ms : Date.now() + state.hubOffset - now.started_at_ms;
}

function tickMusic() {
  for (const box of document.querySelectorAll('#music [data-channel]')) {
    const m = state.music.get(box.dataset.channel);
    if (!m || !m.now) continue;
    const at = Math.min(positionOf(m.now), m.now.duration_ms);
    box.querySelector('.time').textContent = clock(at) + ' / ' + clock(m.now.duration_ms) +
      (m.now.paused_at_ms !== null ? ' (paused)' : '');
    box.querySelector('progress').value = at / m.now.duration_ms;
  }
}

async function musicDo(path, body) {
  try { const r = await api('POST', path, body); if (r.music) { keepMusic(r.music); renderMusic(); } }
  catch (e) { say(e.message); }
}

async function upload(channel, file) {
  if (file.size > state.maxUpload) {
    say('The file is larger than the clan\'s limit of ' + Math.round(state.maxUpload / 1048576) + ' MB.');
    return;
  }
  say('Adding ' + file.name + '…');
  try {
    const res = await fetch('/api/music/upload?channel=' + encodeURIComponent(channel) + '&name=' + encodeURIComponent(file.name),
      { method: 'POST', credentials: 'same-origin', body: file,
        headers: { 'X-CSRF-Token': state.csrf, 'Content-Type': file.type || 'application/octet-stream' } });
    let data = {};
    try { data = await res.json(); } catch (e) { data = {}; }
    if (!res.ok) throw new Error(data.error || ('The hub answered ' + res.status));
    say('Added "' + data.track.title + '" to ' + channel + '.');
  } catch (e) { say(e.message); }
}

// A member's track moves among his own places only: up and down go to his previous and next track.
function moveTarget(queue, i, step) {
  if (isOfficer()) return i + step;
  for (let k = i + step; k >= 0 && k < queue.length; k += step) if (mine(queue[k])) return k;
  return -1;
}

function trackLine(t) {
  return el('span', {}, el('span', { class: 'title', text: t.title }),
    el('span', { class: 'meta', text: (t.artist ? ' — ' + t.artist : '') + ' · ' + clock(t.duration_ms) + ' · ' + t.added_by }));
}

function renderMusic() {
  const box = $('music');
  if (!box || !state.me) return;
  box.classList.add('music');
  box.textContent = '';
  const names = new Set(state.tree.channels.map((c) => c.name));
  for (const [name, m] of state.music) if (m.now || m.queue.length) names.add(name);
  if (!names.size) box.append(el('p', { class: 'empty', text: 'No channel yet: channels appear when an overlay reports one.' }));
  for (const name of [...names].sort()) {
    const m = state.music.get(name) || { channel: name, now: null, queue: [] };
    const card = el('section', { class: 'channel', 'data-channel': name, 'aria-label': 'Music in ' + name }, el('h3', { text: name }));
    const now = el('div', { class: 'now' });
    if (m.now) {
      const t = m.now;
      now.append(el('span', { class: 'sr', text: 'Now playing' }), trackLine(t),
        el('span', { class: 'time', 'aria-live': 'off' }), el('progress', { max: '1', value: '0', 'aria-label': 'Time played' }));
      const row = el('div', { class: 'row' });
      if (isOfficer() || mine(t)) {
        row.append(el('button', { type: 'button', class: 'small', text: 'Skip', 'aria-label': 'Skip ' + t.title,
          onclick: () => musicDo('/api/music/skip', { channel: name, id: t.id }) }));
      }
      if (isOfficer()) {
        const paused = t.paused_at_ms !== null;
        row.append(el('button', { type: 'button', class: 'small secondary', text: paused ? 'Resume' : 'Pause',
          onclick: () => musicDo(paused ? '/api/music/resume' : '/api/music/pause', { channel: name }) }));
        row.append(el('button', { type: 'button', class: 'small secondary', text: 'Clear',
          'aria-label': 'Clear the music of ' + name, onclick: () => musicDo('/api/music/clear', { channel: name }) }));
      }
      now.append(row);
    } else {
      now.append(el('span', { class: 'empty', text: 'Nothing playing.' }));
    }
    card.append(now);
    const list = el('ol', { class: 'list', 'aria-label': 'Queue of ' + name });
    m.queue.forEach((t, i) => {
      const row = el('li', {}, trackLine(t));
      const actions = el('span', { class: 'row' });
      if (isOfficer() || mine(t)) {
        const up = moveTarget(m.queue, i, -1), down = moveTarget(m.queue, i, 1);
        if (up >= 0) actions.append(el('button', { type: 'button', class: 'small secondary', text: '↑', 'aria-label': 'Move ' + t.title + ' up',
          onclick: () => musicDo('/api/music/move', { id: t.id, to: up }) }));
        if (down >= 0 && down < m.queue.length) actions.append(el('button', { type: 'button', class: 'small secondary', text: '↓',
          'aria-label': 'Move ' + t.title + ' down', onclick: () => musicDo('/api/music/move', { id: t.id, to: down }) }));
        actions.append(el('button', { type: 'button', class: 'small secondary', text: 'Remove', 'aria-label': 'Remove ' + t.title,
          onclick: () => musicDo('/api/music/remove', { id: t.id }) }));
      }
      row.append(actions);
      list.append(row);
    });
    if (m.queue.length) card.append(list);
    const input = el('input', { type: 'file', accept: 'audio/*,.mp3,.ogg,.opus,.flac,.m4a,.aac,.wav', 'aria-label': 'Add a track to ' + name });
    input.addEventListener('change', async () => { for (const f of input.files) await upload(name, f); input.value = ''; });
    card.append(el('label', { class: 'inline', text: 'Add a track: ' }, input));
    card.addEventListener('dragover', (ev) => { ev.preventDefault(); card.classList.add('drop'); });
    card.addEventListener('dragleave', () => card.classList.remove('drop'));
    card.addEventListener('drop', async (ev) => {
      ev.preventDefault();
      card.classList.remove('drop');
      for (const f of ev.dataTransfer.files) await upload(name, f);
    });
    box.append(card);
  }
  tickMusic();
}

function applyMe(me) {
  $('clan-name').textContent = me.clan;
  document.title = me.clan + ' — clan hub';
  $('public-tree').checked = !!me.public_tree;
  if (me.max_upload_mb) { $('max-upload').value = me.max_upload_mb; $('music-limit').textContent = me.max_upload_mb; }
  signedIn(me);
}

async function start() {
  wire();
  updatePushForm();
  const invite = new URLSearchParams(location.hash.slice(1)).get('invite');
  if (location.pathname === '/signup' && invite) {
    state.invite = invite;
    try {
      const info = await api('POST', '/api/invite/check', { token: invite });
      $('signup-info').textContent = info.name ? 'Choose a password for ' + info.name + '.' : 'You are invited as a ' + info.role + '.';
      $('signup-name-row').hidden = !!info.name;
      $('signup-name').required = !info.name;
      $('view-signup').hidden = false;
    } catch (e) { say(e.message); $('view-signin').hidden = false; }
    return;
  }
  try { applyMe(await api('GET', '/api/me')); } catch (e) { signedOut(); }
}

start();
setInterval(tickMusic, 500);
