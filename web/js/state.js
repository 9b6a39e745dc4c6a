// What the page knows about the program, kept current by the API and the event
// stream; views subscribe and redraw (at most once a frame) when it changes.
import { SEVERITY_ORDER } from './dom.js';

export const state = {
  connection: 'connecting',  // connected | reconnecting | unreachable | unauthorised | connecting
  streamOpens: 0,            // times the event stream (re)opened
  health: null,
  progress: null,            // the last "progress" event (or GET /api/scan/progress)
  scanStartedAt: 0,
  scanFinishedAt: 0,
  scanPath: '',              // what the scan covers, for people (targets joined)
  scanKind: '',              // quick | full | custom
  scanTargets: [],
  scanOutcome: '',           // how the last scan ended: completed | stopped | failed
  scanTrusted: 0,            // files the last scan left alone as trusted
  lastScan: null,            // the newest row of the scan history
  scanThreats: [],           // records found by the scan on the page, in order
  threats: [],               // every record of GET /api/threats, oldest first
  quarantine: [],
  trust: [],
  protection: { running: false, autoBlock: false },
  execProtection: { running: false },
  monitor: { running: false, watchDir: '' },
  elevating: false,
  loginStart: { enabled: false },  // GET /api/startup
  eventLog: { enabled: false, file: '', syslog: false, dropped: 0, failing: false },  // GET /api/event-log
  libraries: null,           // GET /api/libraries
  feed: [],                  // protection events, newest first
};

const listeners = new Set();
let scheduled = false;

export function subscribe(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function changed() {
  if (scheduled) return;
  scheduled = true;
  requestAnimationFrame(() => {
    scheduled = false;
    for (const listener of listeners) listener(state);
  });
}

export const FEED_LIMIT = 200;

export function addToFeed(name, data) {
  state.feed.unshift({ name, data, at: Date.now() });
  if (state.feed.length > FEED_LIMIT) state.feed.length = FEED_LIMIT;
}

// The threat records grouped by file: one row a file, its detections inside.
export function threatsByFile(records) {
  const files = new Map();
  for (const record of records) {
    let file = files.get(record.filePath);
    if (!file) {
      file = { filePath: record.filePath, fileName: record.fileName, records: [], members: [], severity: 'Low', severityCn: '',
               detectedAtMs: 0, quarantined: false, deleted: false, gone: false, sha256: '', fileSize: null,
               signatureStatus: record.signatureStatus, signerName: record.signerName };
      files.set(record.filePath, file);
    }
    file.records.push(record);
    // Size and digest are the file's only where a record is of the file itself; a
    // container's records are of what it holds.
    if (record.memberPath) {
      if (!file.members.includes(record.memberPath)) file.members.push(record.memberPath);
    } else {
      file.sha256 = record.sha256;
      file.fileSize = record.fileSize;
      file.signatureStatus = record.signatureStatus;
      file.signerName = record.signerName;
    }
    if ((SEVERITY_ORDER[record.severity] ?? 1) >= (SEVERITY_ORDER[file.severity] ?? 1)) {
      file.severity = record.severity;
      file.severityCn = record.severityCn;
    }
    // The newest detection tells the file's state.
    if (record.detectedAtMs >= file.detectedAtMs) {
      file.detectedAtMs = record.detectedAtMs;
      file.quarantined = record.quarantined;
      file.deleted = record.deleted;
      file.gone = Boolean(record.gone);
    }
  }
  return [...files.values()];
}

export function fileState(file) {
  if (file.deleted) return { key: 'deleted', label: '已删除' };
  if (file.quarantined) return { key: 'quarantined', label: '已隔离' };
  // Found before the program last stopped, and removed since by something else.
  if (file.gone) return { key: 'gone', label: '文件已不存在' };
  return { key: 'pending', label: '待处理' };
}

export function signingLabel(status) {
  return { trusted: '有效签名', untrusted: '签名无效', unsigned: '未签名' }[status] || '未知';
}

// Marks the records of a path as the events say (value false: a restore undoes it).
export function markPath(filePath, field, value = true) {
  for (const list of [state.threats, state.scanThreats]) {
    for (const record of list) {
      if (record.filePath !== filePath) continue;
      record[field] = value;
      if (!value) record.gone = false;
    }
  }
}
