// Overview: the program's health at a glance, the latest findings, one scan button.
import { api, post } from '../api.js';
import { h, clear, formatTime, severityBadge, attempt } from '../dom.js';
import { state, changed, threatsByFile, fileState } from '../state.js';

function tile(label, value, good, detail, action) {
  return h('div', { class: `tile ${good === undefined ? '' : good ? 'good' : 'bad'}` },
    h('div', { class: 'tile-label' }, label), h('div', { class: 'tile-value' }, value),
    detail ? h('div', { class: 'tile-detail muted' }, detail) : null,
    action ? h('button', { class: 'button small primary tile-action', onclick: action.onClick }, action.label) : null);
}

// A protection that is off is offered back where it shows.
const switchOn = (route) => ({ label: '开启', onClick: () => attempt(async () => {
  await post(route, { action: 'start' });
  state.health = await api('/api/health');
  changed();
}) });

const OUTCOME_TEXT = { completed: '已完成', stopped: '已停止', failed: '出错中止', interrupted: '未完成（程序已退出）', running: '进行中' };

// The last scan in one line: when, how it ended, what it found.
function lastScanText(scan) {
  if (!scan) return '还没有扫描过。建议先做一次扫描。';
  const outcome = OUTCOME_TEXT[scan.outcome] || scan.outcome;
  if (scan.outcome === 'running') return `扫描进行中（开始于 ${formatTime(scan.startedAtMs)}）`;
  const found = scan.threats ? `发现威胁 ${scan.threats} 个` : '未发现威胁';
  const unreadable = scan.unreadable ? `，未能完整检查 ${scan.unreadable} 个` : '';
  return `上次扫描：${formatTime(scan.endedAtMs || scan.startedAtMs)} · ${outcome} · 检查文件 ${scan.files} 个，${found}${unreadable}`;
}

export function createOverviewView(root, { onScanNow, onShowThreat, onShowProtection }) {
  const tiles = h('div', { class: 'tiles' });
  const threats = h('ul', { class: 'latest' });
  const alerts = h('ul', { class: 'latest' });
  root.append(
    h('div', { class: 'hero' },
      h('div', {}, h('h2', { class: 'hero-title' }), h('p', { class: 'muted hero-text' })),
      h('button', { class: 'button primary large', onclick: onScanNow }, '快速扫描')),
    tiles,
    h('div', { class: 'columns' },
      h('div', { class: 'card' }, h('h3', {}, '最近发现的威胁'), threats),
      h('div', { class: 'card' }, h('h3', {}, '最近的实时告警'), alerts)));

  function render() {
    const health = state.health;
    const pending = threatsByFile(state.threats).filter((f) => fileState(f).key === 'pending');
    const protectedWell = health && health.protection && health.execProtection;
    root.querySelector('.hero-title').textContent =
      !health ? '正在连接……' : pending.length ? `有 ${pending.length} 个威胁待处理` : protectedWell ? '电脑处于保护之中' : '部分防护未开启';
    root.querySelector('.hero').className = `hero ${!health ? '' : pending.length || !protectedWell ? 'hero-warn' : 'hero-ok'}`;
    root.querySelector('.hero-text').textContent = health ? lastScanText(state.lastScan) : '';
    clear(tiles);
    if (health) {
      tiles.append(
        tile('自启动防护', health.protection ? '已开启' : '已关闭', health.protection, state.protection.autoBlock ? '自动拦截：开' : '自动拦截：关',
          health.protection ? null : switchOn('/api/protection')),
        tile('执行防护', health.execProtection ? '已开启' : '已关闭', health.execProtection, '',
          health.execProtection ? null : switchOn('/api/exec-protection')),
        tile('目录监控', health.monitoring ? '监控中' : '未开启', undefined, health.monitoring ? state.monitor.watchDir : ''),
        tile('分析方式', health.aiMode === 'ai' ? '本地模型' : '规则模板', undefined, health.modelName || '未找到本地模型，使用内置模板'),
        tile('扫描', health.scanning ? '扫描中' : '空闲', undefined),
        ...(health.library ? [tile('检测库', `规则 ${health.library.rules} 条`, undefined,
          `哈希 ${health.library.hashes} 条${health.library.skippedRules ? ` · 跳过规则 ${health.library.skippedRules} 条` : ''}`)] : []),
        tile('待处理威胁', String(pending.length), pending.length === 0));
    }
    clear(threats);
    const latest = threatsByFile(state.threats).sort((a, b) => b.detectedAtMs - a.detectedAtMs).slice(0, 5);
    if (latest.length === 0) threats.append(h('li', { class: 'muted' }, '没有发现威胁'));
    for (const file of latest) {
      threats.append(h('li', {}, severityBadge(file.severity, file.severityCn), ' ',
        h('a', { href: '#', onclick: (event) => { event.preventDefault(); onShowThreat(file.filePath); } }, file.fileName || file.filePath),
        h('span', { class: 'muted' }, ` · ${formatTime(file.detectedAtMs)}`)));
    }
    clear(alerts);
    const recent = state.feed.filter((e) => ['protection_alert', 'exec_blocked', 'protection_threat'].includes(e.name)).slice(0, 5);
    if (recent.length === 0) alerts.append(h('li', { class: 'muted' }, '没有实时告警'));
    for (const entry of recent) {
      const text = entry.name === 'exec_blocked' ? `已拦截：${entry.data.fileName}`
        : entry.name === 'protection_threat' ? `发现威胁：${entry.data.fileName}`
        : `自启动告警（${entry.data.levelCn}）：${entry.data.valueName}`;
      alerts.append(h('li', {}, h('a', { href: '#', onclick: (event) => { event.preventDefault(); onShowProtection(); } }, text),
        h('span', { class: 'muted' }, ` · ${formatTime(entry.at)}`)));
    }
  }
  return { render };
}
