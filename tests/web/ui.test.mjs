// The web interface in a real browser (Debian's Chromium, driven by Playwright)
// against the real program, started by the test in a scratch folder:
//   QV_APP=build/linux/app/quillvarden node --test ui.test.mjs
// Screenshots of every page go to QV_ARTEFACTS (default build/artefacts).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const appBinary = process.env.QV_APP ? path.resolve(process.env.QV_APP) : path.join(repo, 'build/linux/app/quillvarden');
const artefacts = process.env.QV_ARTEFACTS ? path.resolve(process.env.QV_ARTEFACTS) : path.join(repo, 'build/artefacts');
const chromiumPath = process.env.QV_CHROMIUM || '/usr/bin/chromium';
const EICAR = 'X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*';
const BASE = 'http://127.0.0.1:8910';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-web-'));
const appDir = path.join(scratch, 'app');
const dataDir = path.join(scratch, 'data');
const homeDir = path.join(scratch, 'home');
let program = null;
let token = '';
let browser = null;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      // not yet
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// As a user's program runs: a file whose mode forbids reading stays unread, root or not.
const launcher = process.getuid && process.getuid() === 0
  ? ['setpriv', '--bounding-set=-dac_override,-dac_read_search'] : [];

async function startProgram() {
  const command = [...launcher, path.join(appDir, 'quillvarden'), '--headless'];
  // A home of its own, so that a quick scan looks at the test's folders only.
  const env = { ...process.env, HOME: homeDir, XDG_CONFIG_HOME: path.join(homeDir, '.config'), TMPDIR: path.join(homeDir, 'tmp') };
  program = spawn(command[0], command.slice(1), { cwd: appDir, stdio: 'ignore', env });
  const tokenFile = path.join(appDir, 'api-token');
  token = await waitFor(async () => {
    const text = fs.existsSync(tokenFile) ? fs.readFileSync(tokenFile, 'utf8') : '';
    if (text.length !== 64) return '';
    const res = await fetch(`${BASE}/api/health`, { headers: { 'X-Quillvarden-Token': text } });
    return res.ok ? text : '';
  }, 'the program to serve');
}

async function stopProgram() {
  if (!program) return;
  const ended = new Promise((resolve) => program.once('exit', resolve));
  program.kill('SIGINT');
  await ended;
  program = null;
}

async function apiGet(route) {
  const res = await fetch(`${BASE}${route}`, { headers: { 'X-Quillvarden-Token': token } });
  return res.json();
}

async function shoot(page, name) {
  fs.mkdirSync(artefacts, { recursive: true });
  await page.screenshot({ path: path.join(artefacts, `web-${name}.png`) });
}

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${BASE}/#token=${token}`);
  await page.waitForFunction(() => window.quillvarden && window.quillvarden.state.connection === 'connected');
  return page;
}

async function go(page, view) {
  await page.click(`[data-nav="${view}"]`);
  await page.waitForSelector(`[data-view="${view}"]:not([hidden])`);
}

before(async () => {
  fs.mkdirSync(appDir, { recursive: true });
  fs.copyFileSync(appBinary, path.join(appDir, 'quillvarden'));
  fs.chmodSync(path.join(appDir, 'quillvarden'), 0o755);
  fs.cpSync(path.join(repo, 'web'), path.join(appDir, 'web'), { recursive: true });
  fs.mkdirSync(dataDir, { recursive: true });
  fs.mkdirSync(path.join(homeDir, 'Downloads'), { recursive: true });
  fs.mkdirSync(path.join(homeDir, 'tmp'), { recursive: true });
  fs.mkdirSync(path.join(homeDir, '.config', 'autostart'), { recursive: true });  // watched from the start
  fs.writeFileSync(path.join(dataDir, 'eicar.com'), EICAR);
  fs.writeFileSync(path.join(dataDir, 'notes.txt'), 'nothing to see');
  fs.writeFileSync(path.join(dataDir, 'locked.exe'), 'nobody may read this');
  fs.chmodSync(path.join(dataDir, 'locked.exe'), 0o000);
  await startProgram();
  browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  if (browser) await browser.close();
  await stopProgram();
  fs.rmSync(scratch, { recursive: true, force: true });
});

test('without a token the page says where to find it', async () => {
  const page = await browser.newPage();
  await page.goto(`${BASE}/`);
  await page.waitForSelector('#gate:not([hidden])');
  assert.match(await page.textContent('#gate'), /api-token/);
  await shoot(page, 'no-token');
  await page.close();
});

test('a scan shows its progress, the threat, its story, and quarantine and restore work', async () => {
  const page = await openPage();
  await shoot(page, 'overview');
  await go(page, 'scan');
  await page.fill('.path-input', dataDir);
  await page.click('text=开始扫描');
  await page.waitForFunction(() => document.querySelector('[data-view="scan"] .percent').textContent === '100%' &&
                                   window.quillvarden.state.scanFinishedAt > 0);
  assert.match(await page.textContent('[data-view="scan"] .found-list'), /eicar\.com/);
  // The file it could not read is counted, and the scan does not call itself clean.
  assert.match(await page.textContent('[data-view="scan"] .scan-numbers'), /未能完整检查 1 个/);
  assert.match(await page.textContent('[data-view="scan"] .scan-numbers'), /已完成，有文件未能检查/);
  await shoot(page, 'scan');
  await page.setViewportSize({ width: 900, height: 600 });
  await shoot(page, 'scan-900x600');
  await page.setViewportSize({ width: 1280, height: 800 });

  await go(page, 'threats');
  const rows = page.locator('.threats-table tbody tr[data-path]');
  await waitFor(async () => (await rows.count()) === 1, 'one threat row');
  await rows.first().click();
  const summary = await page.textContent('.detail .summary');
  assert.ok(summary && summary !== '—', 'the detail panel tells the story');
  assert.match(await page.textContent('.detail'), /EICAR/);
  await shoot(page, 'threats');

  await page.click('.detail button:has-text("隔离")');
  await page.click('.dialog [data-confirm]');
  await page.waitForSelector('.threats-table .state-quarantined');
  assert.equal(fs.existsSync(path.join(dataDir, 'eicar.com')), false);

  await go(page, 'quarantine');
  const item = page.locator('[data-view="quarantine"] tbody tr[data-name]');
  await waitFor(async () => (await item.count()) === 1, 'the quarantined file listed');
  assert.match(await item.first().textContent(), /eicar\.com/);
  await shoot(page, 'quarantine');
  await item.first().locator('button:has-text("恢复")').click();
  await page.click('.dialog [data-confirm]');
  await waitFor(() => fs.existsSync(path.join(dataDir, 'eicar.com')), 'the file back in place');
  await waitFor(async () => (await item.count()) === 0, 'the quarantine empty');
  assert.equal(fs.readFileSync(path.join(dataDir, 'eicar.com'), 'utf8'), EICAR);
  // Back on disk, the file waits for action again, with its actions.
  await go(page, 'threats');
  await page.waitForSelector('.threats-table .state-pending');
  await page.locator('.threats-table tbody tr[data-path]').first().click();
  assert.equal(await page.isEnabled('.detail button:has-text("隔离")'), true);
  await page.close();
});

test('a stopped scan says so', async () => {
  const many = path.join(scratch, 'many');
  fs.mkdirSync(many, { recursive: true });
  for (let i = 0; i < 20000; i += 1) fs.writeFileSync(path.join(many, `f${i}.exe`), 'MZ');
  const page = await openPage();
  await go(page, 'scan');
  // Stopped at once, from outside, so it cannot finish first: the page follows.
  const post = (route, body) => fetch(`${BASE}${route}`, {
    method: 'POST', headers: { 'X-Quillvarden-Token': token, 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  await post('/api/scan', { path: many });
  await post('/api/scan/stop', {});
  // The page draws at its next frame: wait for what it shows, not for its state.
  await page.waitForSelector('[data-view="scan"] .scan-numbers :text("已停止")');
  assert.match(await page.textContent('[data-view="scan"] .scan-target'), /many/);
  await page.close();
  fs.rmSync(many, { recursive: true, force: true });
});

test('a quick scan looks where downloads land', async () => {
  fs.writeFileSync(path.join(homeDir, 'Downloads', 'invoice.pdf'), EICAR);  // named as what it is not
  const page = await openPage();
  await go(page, 'scan');
  await page.click('[data-view="scan"] .choice[data-kind="quick"]');
  await page.waitForFunction(() => window.quillvarden.state.scanKind === 'quick' && window.quillvarden.state.scanFinishedAt > 0);
  await page.waitForSelector('[data-view="scan"] .found-list a:has-text("invoice.pdf")');
  assert.match(await page.textContent('[data-view="scan"] .found-list'), /Downloads\/invoice\.pdf/);
  assert.match(await page.textContent('[data-view="scan"] .scan-target'), /快速扫描：.*Downloads/);
  assert.match(await page.textContent('[data-view="scan"] .scan-numbers'), /已完成/);
  await shoot(page, 'scan-quick');
  await page.setViewportSize({ width: 900, height: 600 });
  await shoot(page, 'scan-quick-900x600');
  // A weekly full scan, kept by the program.
  await page.selectOption('.schedule-form select[aria-label="扫描方式"]', 'full');
  await page.selectOption('.schedule-form select[aria-label="频率"]', 'weekly');
  await page.selectOption('.schedule-form select[aria-label="星期"]', '3');
  await page.fill('.schedule-form input[type="time"]', '20:15');
  await page.click('.schedule-form button:has-text("添加")');
  await page.waitForSelector('.schedule-list li:has-text("每周三 20:15")');
  assert.equal((await apiGet('/api/schedules')).schedules[0].kind, 'full');
  await page.locator('.schedule-list li:has-text("每周三 20:15")').scrollIntoViewIfNeeded();
  await shoot(page, 'scan-schedules-900x600');
  // A file dropped on the page in a browser: its place is the browser's secret, and the page says so.
  const dropped = await page.evaluateHandle(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(['x'], 'sample.exe'));
    return transfer;
  });
  await page.dispatchEvent('main', 'drop', { dataTransfer: dropped });
  await page.waitForSelector('.toast-error:has-text("拖到羽岚的程序窗口")');
  // An empty path box says what is missing instead of doing nothing.
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.fill('.path-input', '');
  await page.click('text=开始扫描');
  await page.waitForSelector('.toast-error:has-text("请先填写")');
  await page.close();
});

test('a trust entry added in the page is the program\'s', async () => {
  const page = await openPage();
  await go(page, 'trust');
  // A relative path is questioned before it is trusted; declined, nothing is added.
  await page.fill('[data-view="trust"] .path-input', 'Downloads');
  await page.click('[data-view="trust"] button:has-text("添加")');
  await page.waitForSelector('.dialog:has-text("不是完整路径")');
  await page.click('.dialog button:has-text("取消")');
  assert.deepEqual((await apiGet('/api/trust')).dirs, []);
  fs.mkdirSync(path.join(scratch, 'trusted'), { recursive: true });
  await page.fill('[data-view="trust"] .path-input', path.join(scratch, 'trusted'));
  await page.click('[data-view="trust"] button:has-text("添加")');
  await page.waitForSelector(`[data-view="trust"] .trust-list li:has-text("${path.join(scratch, 'trusted')}")`);
  assert.deepEqual((await apiGet('/api/trust')).dirs, [path.join(scratch, 'trusted')]);
  await shoot(page, 'trust');
  await page.close();
});

test('switching execution protection off shows on a second open page', async () => {
  const first = await openPage();
  const second = await openPage();
  await go(first, 'protection');
  await go(second, 'protection');
  const secondSwitch = second.locator('[data-view="protection"] input[role="switch"]').nth(2);
  assert.equal(await secondSwitch.isChecked(), true);
  await first.locator('[data-view="protection"] .switch-row:has-text("执行防护") .slider').click();
  await first.click('.dialog [data-confirm]');  // switching off is asked once
  await waitFor(async () => !(await secondSwitch.isChecked()), 'the second page to follow');
  // The overview offers it back.
  await go(second, 'overview');
  await second.click('.tile:has-text("执行防护") .tile-action');
  await waitFor(async () => (await apiGet('/api/exec-protection/status')).running, 'protection on from the overview');
  await first.locator('[data-view="protection"] .switch-row:has-text("执行防护") .slider').click();
  await first.click('.dialog [data-confirm]');
  await waitFor(async () => !(await apiGet('/api/exec-protection/status')).running, 'off again');
  assert.equal((await apiGet('/api/exec-protection/status')).running, false);
  await shoot(first, 'protection');
  await first.locator('[data-view="protection"] .switch-row:has-text("执行防护") .slider').click();
  await waitFor(async () => await secondSwitch.isChecked(), 'protection back on');
  await first.setViewportSize({ width: 900, height: 600 });
  await shoot(first, 'protection-900x600');
  await first.close();
  await second.close();
});

test('a threat the directory monitor finds is told at once and can be quarantined from the alert', async () => {
  const watched = path.join(scratch, 'watched');
  fs.mkdirSync(watched, { recursive: true });
  const page = await openPage();
  await go(page, 'protection');
  await page.fill('[data-view="protection"] input[aria-label="监控文件夹"]', watched);
  await page.click('[data-view="protection"] button:has-text("开始监控")');
  await page.waitForSelector('[data-view="protection"] :text("正在监控")');
  fs.writeFileSync(path.join(watched, 'dropped.com'), EICAR);
  const toastItem = page.locator('.toast:has-text("实时防护发现威胁")').first();
  await toastItem.waitFor();
  await page.waitForSelector('.feed-item:has-text("实时防护发现威胁")');
  await sleep(500);  // the file's second record, if it were to make a second line
  assert.equal(await page.locator('.feed-item:has-text("实时防护发现威胁")').count(), 1, 'one line a file');
  assert.equal(await page.locator('.toast:has-text("实时防护发现威胁")').count(), 1, 'one notice a file');
  await shoot(page, 'monitor-threat');
  await toastItem.locator('button:has-text("隔离")').click();
  await page.click('.dialog [data-confirm]');
  await waitFor(() => !fs.existsSync(path.join(watched, 'dropped.com')), 'the dropped file quarantined');
  await go(page, 'protection');
  await page.click('[data-view="protection"] button:has-text("停止监控")');
  await page.close();
});

test('an autostart alert offers to remove the entry, and does', async () => {
  const autostart = path.join(homeDir, '.config', 'autostart');
  fs.mkdirSync(autostart, { recursive: true });
  const page = await openPage();
  await waitFor(async () => (await apiGet('/api/protection/status')).running, 'autostart protection on');
  const entry = path.join(autostart, 'updater.desktop');
  fs.writeFileSync(entry, '[Desktop Entry]\nType=Application\nName=Updater\nExec=/tmp/.cache/updater --hidden\n');
  await go(page, 'protection');
  const alert = page.locator('.feed-item:has-text("自启动告警")').first();
  await alert.waitFor();
  await shoot(page, 'autostart-alert');
  await alert.locator('button:has-text("移除该启动项")').click();
  await waitFor(() => !fs.existsSync(entry), 'the entry removed');
  await page.waitForSelector('.feed-item:has-text("已移除该启动项")');
  await page.close();
});

test('start at login is switched from the page, and the program\'s own entry raises no alert', async () => {
  const entry = path.join(homeDir, '.config', 'autostart', 'quillvarden.desktop');
  const page = await openPage();
  await go(page, 'protection');
  const toggle = page.locator('label.switch-row:has-text("启动时自动运行") input');
  assert.equal(await toggle.isChecked(), false);
  const alertsBefore = await page.locator('.feed-item:has-text("自启动告警")').count();
  await page.locator('label.switch-row:has-text("启动时自动运行") .slider').click();
  await waitFor(() => fs.existsSync(entry), 'the autostart entry written');
  assert.match(fs.readFileSync(entry, 'utf8'), /^Exec=.*quillvarden --background$/m);
  await waitFor(async () => (await apiGet('/api/startup')).enabled, 'start at login on');
  await sleep(1500);  // time enough for the autostart monitor to have noticed the file
  assert.equal(await page.locator('.feed-item:has-text("自启动告警")').count(), alertsBefore, 'no alert for its own entry');
  await shoot(page, 'login-start-on');
  await page.setViewportSize({ width: 900, height: 600 });
  await shoot(page, 'login-start-on-900x600');
  await page.locator('label.switch-row:has-text("启动时自动运行") .slider').click();
  await waitFor(() => !fs.existsSync(entry), 'the autostart entry removed');
  await page.close();
});

test('the event log is switched from the page, which says where it writes', async () => {
  const page = await openPage();
  await go(page, 'protection');
  const row = page.locator('label.switch-row:has-text("事件日志")');
  assert.equal(await row.locator('input').isChecked(), true);
  await page.waitForSelector('.path-text:has-text("events.ndjson")');
  await row.locator('.slider').click();
  await waitFor(async () => !(await apiGet('/api/event-log')).enabled, 'the event log off');
  await page.waitForSelector('.path-text:has-text("已暂停")');
  // Its last line says it was turned off (written off the request's thread).
  const lastLine = () => fs.readFileSync(path.join(appDir, 'logs', 'events.ndjson'), 'utf8').trim().split('\n').pop();
  await waitFor(() => /"action":"protection-disabled"/.test(lastLine()) && /"name":"event_log"/.test(lastLine()),
    'the log\'s last line');
  await shoot(page, 'event-log-off');
  await page.setViewportSize({ width: 900, height: 600 });
  await shoot(page, 'event-log-off-900x600');
  await row.locator('.slider').click();
  await waitFor(async () => (await apiGet('/api/event-log')).enabled, 'the event log on again');
  await page.close();
});

test('the detection library page lists each file, reloads, and imports', async () => {
  const rules = path.join(appDir, 'rules');
  fs.mkdirSync(rules, { recursive: true });
  fs.writeFileSync(path.join(rules, 'first.yar'), 'rule Web_First { strings: $a = "qv-web-first" condition: $a }\n');
  fs.writeFileSync(path.join(rules, 'mixed.yar'),
    'import "elf"\nrule Uses_Elf { condition: elf.type == 1 }\nrule Web_Mixed { strings: $a = "qv-web-mixed" condition: $a }\n');
  const page = await openPage();
  await go(page, 'libraries');
  await page.click('button:has-text("重新加载")');
  await page.waitForSelector('.library-files tr[data-path$="first.yar"]');
  await page.waitForSelector('.toast:has-text("检测库已重新加载")');
  assert.match(await page.textContent('.library-files tr[data-path$="mixed.yar"]'), /已加载/);
  assert.match(await page.textContent('.skipped-groups'), /不支持的模块（1 条）/);

  // Imported from a path: copied into the program's own rules folder and loaded.
  const incoming = path.join(scratch, 'incoming');
  fs.mkdirSync(incoming, { recursive: true });
  fs.writeFileSync(path.join(incoming, 'new.yara'), 'rule Web_New { strings: $a = "qv-web-new" condition: $a }\n');
  fs.writeFileSync(path.join(incoming, 'bad.yar'), 'rule {');
  await page.fill('[data-view="libraries"] .path-input', incoming);
  await page.click('[data-view="libraries"] button:has-text("导入")');
  await page.waitForSelector('.library-files tr[data-path$="new.yara"]');
  await page.waitForSelector('.library-files tr.failed[data-path$="bad.yar"]');
  assert.ok(fs.existsSync(path.join(rules, 'new.yara')));
  const summary = (await apiGet('/api/libraries')).summary;
  assert.equal(summary.failedFiles, 1);
  await shoot(page, 'libraries');
  await page.setViewportSize({ width: 900, height: 600 });
  await shoot(page, 'libraries-900x600');
  fs.rmSync(path.join(rules, 'bad.yar'));
  await page.close();
});

test('the threats table reads at both sizes, and quarantines everything at once', async () => {
  fs.writeFileSync(path.join(dataDir, 'second.com'), EICAR);
  const page = await openPage();
  await go(page, 'scan');
  const before = await page.evaluate(() => window.quillvarden.state.scanStartedAt);
  await page.fill('.path-input', dataDir);
  await page.click('text=开始扫描');
  await page.waitForFunction((started) => window.quillvarden.state.scanStartedAt > started &&
                                          window.quillvarden.state.scanFinishedAt > 0, before);
  await go(page, 'threats');
  for (const [width, height] of [[1280, 800], [900, 600]]) {
    await page.setViewportSize({ width, height });
    const wrap = await page.evaluate(() => {
      const element = document.querySelector('[data-view="threats"] .table-wrap');
      return { scroll: element.scrollWidth, client: element.clientWidth };
    });
    assert.ok(wrap.scroll <= wrap.client + 1, `no horizontal overflow at ${width}: ${JSON.stringify(wrap)}`);
    // No cell narrower than its content's longest unbreakable word.
    const cramped = await page.evaluate(() => [...document.querySelectorAll('.threats-table td')]
      .filter((cell) => cell.scrollWidth > cell.clientWidth + 1).map((cell) => cell.textContent));
    assert.deepEqual(cramped, [], `cells cut at ${width}`);
    // Below 1100 px the details lie over the table: closed first, opened by the row.
    if (width < 1100 && await page.isVisible('.detail.open')) await page.click('.detail .detail-close');
    await page.locator('.threats-table tbody tr[data-path$="second.com"]').click();
    await page.waitForSelector('.detail.open');
    await shoot(page, `threats-${width}x${height}`);
  }
  // At the small size the details lie over the table and close again.
  await page.click('.detail .detail-close');
  await page.waitForSelector('.detail:not(.open)', { state: 'attached' });
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.click('[data-view="threats"] button:has-text("全部隔离")');
  await page.click('.dialog [data-confirm]');
  await waitFor(() => !fs.existsSync(path.join(dataDir, 'second.com')) && !fs.existsSync(path.join(dataDir, 'eicar.com')),
                'every pending file quarantined');
  await page.waitForSelector('[data-view="threats"] button:has-text("全部隔离"):disabled');
  // One left waiting, for the restarts that follow.
  fs.writeFileSync(path.join(dataDir, 'kept.com'), EICAR);
  await fetch(`${BASE}/api/scan`, { method: 'POST', headers: { 'X-Quillvarden-Token': token, 'Content-Type': 'application/json' },
                                    body: JSON.stringify({ path: path.join(dataDir, 'kept.com') }) });
  await page.waitForSelector('.threats-table tbody tr[data-path$="kept.com"] .state-pending');
  await page.close();
});

test('a scan of two hundred thousand files keeps its event stream', async () => {
  const big = path.join(scratch, 'big');
  for (let d = 0; d < 200; d += 1) {
    const dir = path.join(big, `d${d}`);
    fs.mkdirSync(dir, { recursive: true });
    for (let i = 0; i < 1000; i += 1) fs.writeFileSync(path.join(dir, `f${i}.txt`), '');
  }
  const page = await openPage();
  await go(page, 'scan');
  const opened = await page.evaluate(() => window.quillvarden.state.streamOpens);
  await page.fill('.path-input', big);
  await page.click('text=开始扫描');
  await page.waitForSelector('[data-view="scan"] .scan-numbers :text("已扫描 200000 / 200000 个文件")', { timeout: 180000 });
  assert.equal(await page.evaluate(() => window.quillvarden.state.connection), 'connected');
  assert.equal(await page.evaluate(() => window.quillvarden.state.streamOpens), opened, 'the page never reconnected');
  await page.close();
  fs.rmSync(big, { recursive: true, force: true });
});

test('the page survives a restart of the program', async () => {
  const page = await openPage();
  await stopProgram();
  await page.waitForSelector('.banner:not([hidden])');
  await startProgram();  // a new run, a new token: the old one is refused
  await waitFor(async () => /令牌已失效/.test(await page.textContent('.banner')), 'the stale token to be named');
  await shoot(page, 'stale-token');
  await page.goto(`${BASE}/#token=${token}`);  // the same page: it reloads with the new token
  await page.waitForFunction(() => window.quillvarden && window.quillvarden.state.connection === 'connected');
  assert.equal(await page.isHidden('.banner'), true);
  assert.equal(await page.evaluate(() => location.hash), '');
  await rememberedAfterARestart(page, 'restart');
  await page.close();
});

// What the history and the threat list must show after any restart.
async function rememberedAfterARestart(page, name) {
  // The threat found before, never acted on for good, waits in the list.
  await go(page, 'threats');
  await page.waitForSelector('.threats-table tbody tr[data-path$="kept.com"] .state-pending');
  await go(page, 'history');
  const scans = page.locator('.history-scans tbody tr');
  await waitFor(async () => (await scans.count()) >= 2, 'the scans in the history');
  assert.match(await page.textContent('.history-scans'), /已停止/);
  assert.match(await page.textContent('.history-scans'), /已完成/);
  // The scans and the events are read separately: wait for both.
  for (const word of ['发现威胁', '隔离', '从隔离区恢复', '加入信任区']) {
    await waitFor(async () => new RegExp(word).test(await page.textContent('.history-events')), `"${word}" in the events`);
  }
  await shoot(page, `history-${name}`);
  await page.setViewportSize({ width: 900, height: 600 });
  await shoot(page, `history-${name}-900x600`);
  await page.setViewportSize({ width: 1280, height: 800 });
}

test('a killed program loses nothing of its history', async () => {
  await waitFor(async () => (await apiGet('/api/history/scans')).count >= 2, 'the scans written');
  await sleep(1000);  // what was committed before the kill
  const ended = new Promise((resolve) => program.once('exit', resolve));
  program.kill('SIGKILL');
  await ended;
  program = null;
  await startProgram();
  const page = await openPage();
  await rememberedAfterARestart(page, 'kill');
  await page.close();
});
