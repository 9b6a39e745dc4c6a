// Detection libraries: every rule and signature file loaded, what was left out and
// why, and how to bring new files in without restarting the program.
import { api, post } from '../api.js';
import { h, clear, formatTime, formatSize, attempt, toast } from '../dom.js';
import { insideDesktopWindow, sendWindowMessage } from '../host-bridge.js';
import { state, changed } from '../state.js';

const KIND = { rules: '规则', signatures: '签名' };

export async function refreshLibraries() {
  state.libraries = await api('/api/libraries');
  changed();
}

function summaryText(summary) {
  const parts = [`规则 ${summary.rules} 条（其中外部 ${summary.externalRules} 条）`,
    `哈希签名 ${summary.hashes} 条（其中外部 ${summary.externalHashes} 条）`];
  if (summary.skippedRules) parts.push(`跳过规则 ${summary.skippedRules} 条`);
  if (summary.failedFiles) parts.push(`${summary.failedFiles} 个文件未能加载`);
  return parts.join('，');
}

// What an import did, in one notice.
export function tellImport(reply) {
  const refused = reply.refused || [];
  if (reply.copied && reply.copied.length) {
    // The reload that follows tells its own counts.
    toast(`已导入 ${reply.copied.length} 个文件` +
          (refused.length ? `；${refused.length} 项未导入：${refused.map((r) => `${r.path}（${r.reason}）`).join('；')}` : ''),
          refused.length ? 'warn' : 'info');
  } else {
    toast(`没有导入任何文件：${refused.map((r) => `${r.path}（${r.reason}）`).join('；') || '未选择文件'}`, 'error');
  }
}

export function createLibrariesView(root) {
  const summary = h('p', { class: 'library-summary' });
  const places = h('p', { class: 'muted small' });
  const reload = h('button', { class: 'button primary', onclick: () => attempt(async () => {
    reload.disabled = true;
    try {
      await post('/api/libraries/reload', {});  // the page hears "libraries_reloaded"
    } finally {
      reload.disabled = false;
    }
  }) }, '重新加载');
  const importPath = h('input', { type: 'text', class: 'path-input', 'aria-label': '要导入的文件、文件夹或压缩包',
    placeholder: '要导入的规则文件、签名文件、文件夹或压缩包的完整路径' });
  const importForm = h('form', { class: 'scan-form', onsubmit: async (event) => {
    event.preventDefault();
    const path = importPath.value.trim();
    if (!path) {
      toast('请先填写要导入的文件或文件夹', 'error');
      return;
    }
    const reply = await attempt(() => post('/api/libraries/import', { paths: [path] }));
    if (!reply) return;
    tellImport(reply);
    if (reply.copied.length) importPath.value = '';
  } }, importPath, h('button', { class: 'button', type: 'submit' }, '导入'));
  const pickers = insideDesktopWindow ? [
    h('button', { class: 'button', type: 'button', onclick: () => sendWindowMessage('pick:import-files') }, '导入文件…'),
    h('button', { class: 'button', type: 'button', onclick: () => sendWindowMessage('pick:import-folder') }, '导入文件夹…')] : [];
  const filesBody = h('tbody');
  const skipped = h('div', { class: 'skipped-groups' });

  root.append(
    h('div', { class: 'card' },
      h('div', { class: 'toolbar' }, summary, h('div', { class: 'spacer' }), ...pickers, reload),
      h('p', { class: 'muted' }, '把 .yar/.yara 规则文件或哈希签名文件放进下面的文件夹后点击“重新加载”，或直接导入：文件会被复制到这些文件夹并立即生效，无需重新启动。'),
      places, importForm),
    h('div', { class: 'card' }, h('h3', {}, '已加载的文件'),
      h('div', { class: 'table-wrap' }, h('table', { class: 'table library-files' },
        h('thead', {}, h('tr', {}, ['文件', '类型', '条目', '跳过', '修改时间', 'SHA-256', '状态'].map((label) =>
          h('th', { scope: 'col', class: label === 'SHA-256' ? 'digest' : '' }, label)))),
        filesBody))),
    h('div', { class: 'card' }, h('h3', {}, '跳过的规则'),
      h('p', { class: 'muted' }, '这些规则用到了本程序不能准确评估的写法，为免误报或漏报而未加载；同一文件中的其他规则照常使用。'),
      skipped));

  function render() {
    const library = state.libraries;
    if (!library) {
      summary.textContent = '正在读取……';
      return;
    }
    summary.textContent = summaryText(library.summary);
    places.textContent = `你的规则文件夹：${library.userRulesDir}　签名文件夹：${library.userSignaturesDir}`;
    clear(filesBody);
    if (library.files.length === 0) {
      filesBody.append(h('tr', {}, h('td', { colspan: 7, class: 'empty' }, '还没有外部规则或签名文件：目前只使用内置的检测库')));
    }
    for (const file of library.files) {
      filesBody.append(h('tr', { 'data-path': file.path, class: file.error ? 'failed' : '' },
        h('td', { class: 'path', title: file.path }, h('strong', {}, file.name), h('div', { class: 'muted small where' }, file.path)),
        h('td', {}, KIND[file.kind] || file.kind),
        h('td', {}, String(file.entries)),
        h('td', { title: file.skipped.map((s) => s.reason).join('\n') }, String(file.skippedEntries)),
        h('td', { class: 'when', title: formatSize(file.size) }, file.modifiedAtMs ? formatTime(file.modifiedAtMs) : '—'),
        h('td', { class: 'digest', title: file.sha256 }, file.sha256 ? `${file.sha256.slice(0, 12)}…` : '—'),
        h('td', { class: file.error ? 'bad' : '' }, file.error ? `未能加载：${file.error}` : '已加载')));
    }
    clear(skipped);
    if (library.skippedGroups.length === 0) skipped.append(h('p', { class: 'muted' }, '没有跳过的规则'));
    for (const group of library.skippedGroups) {
      skipped.append(h('details', { class: 'skipped-group' },
        h('summary', {}, `${group.reason}（${group.count} 条）`),
        h('ul', {}, group.rules.slice(0, 500).map((rule) => h('li', {},
          h('strong', {}, rule.name || '(未命名)'), ' ', h('span', { class: 'muted' }, `${rule.reason} · ${rule.file.split(/[\\/]/).pop()}`)))),
        group.rules.length > 500 ? h('p', { class: 'muted' }, `另有 ${group.rules.length - 500} 条未列出`) : null));
    }
  }
  return { render };
}
