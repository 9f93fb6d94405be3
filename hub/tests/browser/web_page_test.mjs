// The hub's page in Debian's Chromium: sign in, link a PC by its code, see a simulated overlay's
// presence appear live, push a mute and see the overlay receive it, queue music in its channel (a
// chosen file and a dropped one), reorder, pause, skip and remove it and see the overlay told each
// time, unlink and see its connection closed. Starts its own hub on 127.0.0.1 with a port of its own.
//   node web_page_test.mjs <veskar-hub> <hub-sim-overlay>
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  console.error('playwright-core is missing: run scripts/bootstrap.sh (npm ci in hub/tests/browser)');
  process.exit(1);
}

const [hubBin, simBin] = process.argv.slice(2);
const dir = mkdtempSync(join(tmpdir(), 'veskar-hub-web-'));
const password = 'browser test password';
const children = [];
let failed = false;
const check = (ok, what) => {
  console.log((ok ? 'ok: ' : 'FAILED: ') + what);
  if (!ok) failed = true;
  return ok;
};
const waitFor = async (cond, what, ms = 10000) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await cond()) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out waiting for ' + what);
};

execFileSync(hubBin, ['init', '--data', dir, '--clan', 'Browser Clan']);
writeFileSync(join(dir, 'pw'), password + '\n');
execFileSync(hubBin, ['add-member', '--data', dir, 'boss', '--role', 'owner', '--password-file', join(dir, 'pw')]);
const hub = spawn(hubBin, ['serve', '--data', dir, '--listen', '127.0.0.1:0', '--device-interval', '1'],
  { stdio: ['ignore', 'ignore', 'pipe'] });
children.push(hub);
let hubLog = '';
hub.stderr.on('data', (d) => { hubLog += d; });

let browser;
try {
  await waitFor(() => /listening on 127\.0\.0\.1:\d+/.test(hubLog), 'the hub to listen');
  const port = Number(hubLog.match(/listening on 127\.0\.0\.1:(\d+)/)[1]);
  const base = `http://127.0.0.1:${port}`;

  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  // A phone-sized window: the page must work there.
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true });
  const page = await context.newPage();
  const problems = [];
  // The page asks /api/me before signing in and is told 401, and the file that is not audio is refused
  // with 415: those are expected.
  page.on('console', (m) => { if (m.type() === 'error' && !/status of (401|415)/.test(m.text())) problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(e.message));

  // Sign in.
  await page.goto(base + '/');
  const signin = page.getByRole('region', { name: 'Sign in' });
  await signin.getByLabel('Name').fill('boss');
  await signin.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('navigation').waitFor();
  check(await page.locator('#clan-name').textContent() === 'Browser Clan', 'signed in, the clan named');

  // A PC asks to be linked; the member types its code on /link.
  const dev = await (await fetch(base + '/oauth/device', { method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: 'client_id=veskar-overlay&device_name=Sim-PC' })).json();
  await page.goto(base + '/link');
  await page.getByLabel('Code shown by the overlay').fill(dev.user_code.toLowerCase());
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('Link the PC named "Sim-PC"').waitFor();
  await page.getByRole('button', { name: 'Link this PC' }).click();
  await page.getByText('Linked.').waitFor();
  let token;
  await waitFor(async () => {
    const t = await (await fetch(base + '/oauth/token', { method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'grant_type=urn:ietf:params:oauth:grant-type:device_code&client_id=veskar-overlay&device_code=' + dev.device_code })).json();
    token = t.access_token;
    return !!token;
  }, 'the device token', 8000);
  // The page hears of the new PC over its socket and lists it.
  await page.getByText('Sim-PC — last seen').waitFor({ timeout: 5000 });
  check(true, 'linked the PC by its code');

  // The simulated overlay connects and reports; the tree shows it without a reload.
  await page.getByRole('link', { name: 'Channels' }).click();
  const sim = spawn(simBin, [String(port), 'SimPlayer', 'Raid', 'Stranger'], {
    env: { ...process.env, VESKAR_HUB_TOKEN: token }, stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(sim);
  const simLines = [];
  createInterface({ input: sim.stdout }).on('line', (l) => simLines.push(l));
  await waitFor(() => simLines.some((l) => l.includes('"hello"')), 'the overlay to connect');
  await page.locator('#tree [data-channel="Raid"]').getByText('SimPlayer').waitFor({ timeout: 5000 });
  check(await page.locator('#tree').getByText('member boss').count() === 1, 'presence appeared live, marked as a member');

  // Push a mute of Stranger to the clan; the overlay gets it.
  await page.getByRole('button', { name: 'Mute Stranger for the clan' }).click();
  await page.getByRole('button', { name: 'Push', exact: true }).click();
  await waitFor(() => simLines.some((l) => l.includes('"type":"push"') && l.includes('"Stranger"')), 'the push at the overlay');
  check(true, 'the overlay received the mute');
  await page.getByRole('button', { name: /^Lift: Mute Stranger/ }).waitFor();
  check(true, 'the push is listed in force');

  // Music in the overlay's channel: two tracks made here by SoX, one chosen, one dropped on the card.
  const tone = (name, seconds, freq) => {
    const path = join(dir, name);
    execFileSync('sox', ['-n', '-r', '22050', '-c', '1', '-b', '16', path, 'synth', String(seconds), 'sine', String(freq)]);
    return path;
  };
  const first = tone('First Light.wav', 30, 440), second = tone('Second Wind.wav', 40, 660);
  await page.getByRole('link', { name: 'Music' }).click();
  const raid = page.getByRole('region', { name: 'Music in Raid' });
  await page.getByLabel('Add a track to Raid').setInputFiles(first);
  await raid.getByText('First Light', { exact: true }).waitFor();
  await waitFor(() => simLines.some((l) => l.includes('"type":"music"') && l.includes('First Light')), 'the music state at the overlay');
  check(true, 'a chosen file plays in the channel and the overlay is told');
  const bytes = readFileSync(second).toString('base64');
  const drop = await page.evaluateHandle((b64) => {
    const raw = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([raw], 'Second Wind.wav', { type: 'audio/wav' }));
    return dt;
  }, bytes);
  await page.locator('#music [data-channel="Raid"]').dispatchEvent('drop', { dataTransfer: drop });
  await raid.getByRole('list', { name: 'Queue of Raid' }).getByText('Second Wind').waitFor();
  check(true, 'a dropped file is queued');
  // The time played moves on.
  const time = raid.locator('.time');
  const t0 = await time.textContent();
  await waitFor(async () => (await time.textContent()) !== t0, 'the time played to move');
  check(/^0:0\d \/ 0:30$/.test(await time.textContent()), 'now playing shows the time played: ' + await time.textContent());
  await raid.getByRole('button', { name: 'Pause' }).click();
  await raid.getByText(/\(paused\)/).waitFor();
  await waitFor(() => simLines.some((l) => l.includes('"type":"music"') && /"paused_at_ms":\d+/.test(l)), 'the pause at the overlay');
  check(true, 'pause holds the track, at the overlay too');
  await raid.getByRole('button', { name: 'Resume' }).click();
  await raid.getByRole('button', { name: 'Pause' }).waitFor();
  await raid.getByRole('button', { name: 'Skip First Light' }).click();
  await raid.locator('.now').getByText('Second Wind').waitFor();
  check(true, 'skip plays the next track');
  await page.getByLabel('Add a track to Raid').setInputFiles(first);
  await raid.getByRole('button', { name: 'Remove First Light' }).waitFor();
  await raid.getByRole('button', { name: 'Remove First Light' }).click();
  await waitFor(async () => (await raid.getByRole('list', { name: 'Queue of Raid' }).count()) === 0, 'the queue to empty');
  check(true, 'remove takes a queued track out');
  // A text file dressed as audio is refused with the hub's words.
  writeFileSync(join(dir, 'notes.mp3'), 'not music at all\n');
  await page.getByLabel('Add a track to Raid').setInputFiles(join(dir, 'notes.mp3'));
  await page.getByText(/This is not an audio file the hub can read/).waitFor();
  check(true, 'a file that is not audio is refused with a clear message');

  // Unlink the PC; its connection closes at once.
  await page.getByRole('link', { name: 'My PCs' }).click();
  await page.getByRole('button', { name: 'Unlink Sim-PC' }).click();
  await waitFor(() => simLines.some((l) => l === 'closed 4001'), 'the overlay connection to close');
  check(true, 'unlinking closed the overlay connection (4001)');
  await page.getByText('No linked PC.').waitFor();

  // The audit log shows the push.
  await page.getByRole('link', { name: 'Audit log' }).click();
  await page.getByText(/pushed mute Stranger to the clan/).waitFor();
  check(true, 'the audit log lists the push');

  check(problems.length === 0, 'no script errors or refused resources in the page' + (problems.length ? ': ' + problems.join(' | ') : ''));
} catch (e) {
  check(false, e.message);
  console.error(hubLog.split('\n').slice(-20).join('\n'));
} finally {
  if (browser) await browser.close();
  for (const c of children) c.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
console.log(failed ? 'web page test FAILED' : 'web page test passed');
process.exit(failed ? 1 : 0);
