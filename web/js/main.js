// The page: navigation, the token, the event stream and the views.
import { attachTitleBar, onHostMessage, passDroppedFiles } from './host-bridge.js';
import { takeTokenFromAddress, api } from './api.js';
import { EventStream } from './events.js';
import { attempt, toast, SEVERITY_ORDER } from './dom.js';
import { state, changed, subscribe, addToFeed, markPath, threatsByFile } from './state.js';
import { createOverviewView } from './views/overview.js';
import { createScanView, startScan, refreshProgress } from './views/scan.js';
import { createThreatsView, refreshThreats, actOnFile } from './views/threats.js';
import { createQuarantineView, refreshQuarantine } from './views/quarantine.js';
import { createProtectionView, refreshProtection, setFeedActions, decideAutostart } from './views/protection.js';
import { createTrustView, refreshTrust } from './views/trust.js';
import { createHistoryView } from './views/history.js';
import { createLibrariesView, refreshLibraries, tellImport } from './views/libraries.js';

const VIEW_KEY = 'quillvarden-view';
const TOKEN_HELP = '请从羽岚的程序窗口打开本页，或打开程序启动时控制台显示的完整地址（以 #token= 加令牌结尾）。' +
                   '令牌也保存在程序所在文件夹的 api-token 文件中，只有当前用户可以读取；在本页地址后加上 #token=令牌 即可。';

attachTitleBar(document.getElementById('titlebar'));
const token = takeTokenFromAddress();
const banner = document.getElementById('banner');

// A token pasted into the address of an open page (after a restart of the program,
// say) starts the page afresh with it.
window.addEventListener('hashchange', () => {
  if (new URLSearchParams(location.hash.slice(1)).get('token')) {
    takeTokenFromAddress();
    location.reload();
  }
});

function showBanner(text, kind) {
  banner.textContent = text;
  banner.className = `banner banner-${kind}`;
  banner.hidden = !text;
}

if (!token) {
  document.getElementById('app').hidden = true;
  document.getElementById('gate').hidden = false;
  document.getElementById('gate-text').textContent = TOKEN_HELP;
} else {
  start();
}

function start() {
  const sections = {};
  for (const section of document.querySelectorAll('[data-view]')) sections[section.dataset.view] = section;
  const navButtons = document.querySelectorAll('[data-nav]');
  const show = (name) => {
    for (const [key, section] of Object.entries(sections)) section.hidden = key !== name;
    for (const button of navButtons) button.classList.toggle('active', button.dataset.nav === name);
    sessionStorage.setItem(VIEW_KEY, name);
  };
  for (const button of navButtons) button.addEventListener('click', () => show(button.dataset.nav));

  const threats = createThreatsView(sections.threats);
  const showThreat = (path) => {
    show('threats');
    threats.select(path);
  };
  const scan = createScanView(sections.scan, { onShowThreat: showThreat });
  const views = [
    createOverviewView(sections.overview, {
      onScanNow: async () => {
        show('scan');
        await startScan({ kind: 'quick' });
      },
      onShowThreat: showThreat,
      onShowProtection: () => show('protection'),
    }),
    scan, threats, createQuarantineView(sections.quarantine), createProtectionView(sections.protection),
    createTrustView(sections.trust), createLibrariesView(sections.libraries), createHistoryView(sections.history)];
  subscribe(() => {
    for (const view of views) view.render();
    document.getElementById('threat-count').textContent =
      String(new Set(state.threats.filter((t) => !t.quarantined && !t.deleted).map((t) => t.filePath)).size || '');
  });
  show(sessionStorage.getItem(VIEW_KEY) || 'overview');
  // Files dropped on the page are scanned by the window (on Linux the window takes the
  // drop before the page sees it); a browser keeps their places to itself.
  document.addEventListener('dragover', (event) => {
    if (event.dataTransfer && [...event.dataTransfer.types].includes('Files')) event.preventDefault();
  });
  document.addEventListener('drop', (event) => {
    if (!event.dataTransfer || event.dataTransfer.files.length === 0) return;
    event.preventDefault();
    if (passDroppedFiles(event.dataTransfer.files)) {
      show('scan');
    } else {
      toast('浏览器不会把拖入文件的位置告诉网页：请在路径框中输入，或把文件拖到羽岚的程序窗口上。', 'error');
    }
  });
  // A click on an alert's notification opens the window where the alerts are.
  onHostMessage((message) => {
    if (message === 'show:protection') show('protection');
  });
  changed();

  const refreshHealth = async () => {
    state.health = await api('/api/health');
    changed();
  };
  const refreshLastScan = async () => {
    const reply = await api('/api/history/scans?limit=1');
    state.lastScan = (reply.scans || [])[0] || null;
    changed();
  };
  // After a reload the page knows the last scan only from the history: its findings
  // are the list's records of its time.
  const refreshAll = () => attempt(async () => {
    await Promise.all([refreshHealth(), refreshThreats(), refreshProgress(), refreshQuarantine(), refreshTrust(),
                       refreshProtection(), refreshLastScan(), refreshLibraries()]);
    const last = state.lastScan;
    if (last && !state.scanStartedAt) {
      state.scanPath = last.targets.join('、');
      state.scanTargets = last.targets;
      state.scanKind = last.kind;
      state.scanStartedAt = last.startedAtMs;
      state.scanFinishedAt = last.endedAtMs;
      state.scanOutcome = last.outcome === 'running' ? '' : last.outcome;
      state.scanTrusted = last.trusted;
      const end = last.endedAtMs || Infinity;
      state.scanThreats = state.threats.filter((t) => t.detectedAtMs >= last.startedAtMs && t.detectedAtMs <= end);
      changed();
    }
  });

  // A threat found while a scan of its folder runs is the scan's; any other comes
  // from a real-time protection and is told at once, with what can be done.
  function foundByTheScan(record) {
    if (!state.scanStartedAt || state.scanFinishedAt) return false;
    const targets = state.scanTargets || [];
    return targets.length === 0 || targets.some((target) => record.filePath.startsWith(target));
  }
  // One notice and one feed line a file: its detectors' records arrive together and
  // join the line already there, at the highest severity.
  function announceProtectionThreat(record) {
    const recent = state.feed.find((entry) => entry.name === 'protection_threat' &&
      entry.data.filePath === record.filePath && Date.now() - entry.at < 10000);
    if (recent) {
      if ((SEVERITY_ORDER[record.severity] ?? 1) > (SEVERITY_ORDER[recent.data.severity] ?? 1)) {
        Object.assign(recent.data, { severity: record.severity, severityCn: record.severityCn });
      }
      if (!recent.data.ruleName.split('、').includes(record.ruleName)) recent.data.ruleName += `、${record.ruleName}`;
      return;
    }
    addToFeed('protection_threat', { ...record });
    toast(`实时防护发现威胁：${record.fileName || record.filePath}（${record.ruleName}）`, 'warn', [
      { label: '隔离', onClick: () => { showThreat(record.filePath); quarantineNow(record.filePath); } },
      { label: '查看', onClick: () => showThreat(record.filePath) },
    ]);
  }
  async function quarantineNow(filePath) {
    const file = threatsByFile(state.threats).find((f) => f.filePath === filePath);
    if (file) await actOnFile(file, 'quarantine');
  }
  setFeedActions({
    quarantine: (filePath) => quarantineNow(filePath),
    view: showThreat,
  });

  const stream = new EventStream(onEvent, (connection) => {
    const before = state.connection;
    state.connection = connection;
    if (connection === 'connected') {
      state.streamOpens += 1;
      showBanner('', 'ok');
      if (before !== 'connected') refreshAll();  // whatever happened while the page was away
    } else if (connection === 'unauthorised') {
      showBanner('访问令牌已失效（程序可能已重新启动）。' + TOKEN_HELP, 'error');
    } else if (connection === 'unreachable') {
      showBanner('无法连接羽岚程序（可能已退出），正在重试……', 'error');
    } else {
      showBanner('与程序的连接已中断，正在重连……', 'warn');
    }
    changed();
  });
  stream.open();
  setInterval(() => {
    if (state.connection === 'connected') attempt(refreshHealth);
  }, 5000);

  function onEvent(name, data) {
    switch (name) {
      case 'scan_start':
        state.scanStartedAt = Date.now();
        state.scanFinishedAt = 0;
        state.scanOutcome = '';
        state.scanTrusted = 0;
        state.scanThreats = [];
        state.scanTargets = data.paths || [data.path];
        state.scanKind = data.kind || 'custom';
        state.scanPath = state.scanTargets.join('、');
        state.progress = { totalFiles: 0, scannedFiles: 0, threatsFound: 0, running: true, currentFile: '', unreadableFiles: 0 };
        if (state.health) state.health.scanning = true;
        break;
      case 'progress':
        state.progress = data;
        break;
      case 'threat':
        state.threats.push(data);
        if (foundByTheScan(data)) {
          state.scanThreats.push(data);
        } else {
          announceProtectionThreat(data);
        }
        break;
      case 'threat_story':
        // The local model's story of a record that went out with the template's.
        for (const list of [state.threats, state.scanThreats]) {
          for (const record of list) {
            if (record.filePath === data.filePath && record.memberPath === data.memberPath &&
                record.ruleName === data.ruleName && record.detectedAtMs === data.detectedAtMs) {
              Object.assign(record, { aiSummary: data.aiSummary, aiStory: data.aiStory,
                                      aiSuggestions: data.aiSuggestions, storyBy: data.storyBy });
            }
          }
        }
        break;
      case 'scan_done':
        state.scanFinishedAt = Date.now();
        state.scanOutcome = data.outcome || 'completed';
        scan.refreshSchedules();  // a scheduled scan has a new last run
        state.scanTrusted = data.trustedFiles || 0;
        attempt(refreshLastScan);
        if (state.progress) {
          state.progress.running = false;
          if (Number.isInteger(data.unreadableFiles)) state.progress.unreadableFiles = data.unreadableFiles;
        }
        if (state.health) state.health.scanning = false;
        attempt(refreshHealth);
        break;
      case 'quarantined':
        markPath(data.filePath, 'quarantined');
        attempt(refreshQuarantine);
        break;
      case 'deleted':
        markPath(data.filePath, 'deleted');
        break;
      case 'quarantine_restored':
        // Back where it was found: its entries wait for action again.
        markPath(data.originalPath, 'quarantined', false);
        attempt(refreshQuarantine);
        break;
      case 'quarantine_purged':
        attempt(refreshQuarantine);
        break;
      case 'monitor_status':
        state.monitor = { running: data.running, watchDir: data.path || state.monitor.watchDir };
        attempt(refreshHealth);
        break;
      case 'protection_status':
        state.protection = data;
        if (data.autoBlock) state.elevating = false;
        attempt(refreshHealth);
        break;
      case 'libraries_reloaded':
        toast(`检测库已重新加载：规则 ${data.rules} 条，哈希签名 ${data.hashes} 条` +
              (data.failedFiles ? `；${data.failedFiles} 个文件未能加载，详见“检测库”` : ''), data.failedFiles ? 'warn' : 'info');
        attempt(refreshLibraries);
        attempt(refreshHealth);
        break;
      case 'library_import':
        // Files picked on the window: say what became of them (a reload says the rest).
        if (!data.copied.length || data.refused.length) tellImport(data);
        break;
      case 'startup_changed':
        state.loginStart = data;
        break;
      case 'event_log_status':
        state.eventLog = data;
        break;
      case 'exec_protection_status':
        state.execProtection = data;
        attempt(refreshHealth);
        break;
      case 'protection_alert':
        addToFeed(name, data);
        if (!data.autostartRevoked) {
          toast(`自启动告警（${data.levelCn}）：${data.valueName}`, 'warn', [
            { label: '移除该启动项', onClick: () => decideAutostart(data, 'remove') },
            { label: '保留', onClick: () => decideAutostart(data, 'keep') },
          ]);
        }
        break;
      case 'exec_blocked':
        addToFeed(name, data);
        toast(`已拦截可疑程序：${data.fileName}（${data.ruleName}）`, 'warn', [
          { label: '查看', onClick: () => showThreat(data.path) },
        ]);
        break;
      case 'autostart_removed':
        for (const entry of state.feed) {
          if (entry.name === 'protection_alert' && entry.data.valueName === data.valueName && entry.data.keyPath === data.keyPath) {
            entry.data.decision = 'removed';
          }
        }
        break;
      case 'monitor_event':
        addToFeed(name, data);
        break;
      default:
        return;
    }
    changed();
  }
}

// For the tests and the curious: the page's state, read-only in spirit.
window.quillvarden = { state };

