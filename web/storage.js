// The game's writable directory (/data) on the browser's persistent storage. Part of the program
// (linked in front of it): before the program starts, /data is filled from IndexedDB; after that
// every change under /data marks the directory dirty, and the next task writes what changed to
// IndexedDB in one transaction.
//
// The snapshot of a flush is taken in one go, between two file-system calls, so IndexedDB only
// ever holds a state the directory really had: a file the game writes after another (the payment
// after the save it paid for) never reaches IndexedDB before the earlier one.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  var root = '/data';
  var storeName = 'FILE_DATA'; // what IDBFS itself reads when it loads the directory
  var known = {};              // path -> stamp of what IndexedDB holds
  var lastStamp = 0;
  var flushing = false;
  var scheduled = false;
  var dirtySince = 0;          // performance.now() of the first change not yet flushed, 0: none
  var stats = { loadMs: 0, loadError: null, flushes: 0, errors: 0, lastError: null, durable: [] };
  var waiters = [];

  function under(path) {
    return typeof path === 'string' && (path === root || path.indexOf(root + '/') === 0);
  }

  // Every change gets a stamp above the last one, so that two writes in one millisecond still
  // tell the flush that the file changed.
  function stamp(node) {
    var t = Math.max(Date.now(), lastStamp + 1);
    lastStamp = t;
    if (node) node.timestamp = t;
  }

  function markDirty() {
    if (!dirtySince) dirtySince = performance.now();
    if (!scheduled && !flushing) {
      scheduled = true;
      setTimeout(flush, 0);
    }
  }

  function wrap(name, pathOf, touchesNode) {
    var original = FS[name];
    FS[name] = function () {
      var result = original.apply(FS, arguments);
      var path = pathOf.apply(null, arguments);
      if (under(path)) {
        if (touchesNode) {
          var node = arguments[0] && arguments[0].node;
          if (!node) {
            try { node = FS.lookupPath(path).node; } catch (e) { node = null; }
          }
          stamp(node);
        }
        markDirty();
      }
      return result;
    };
  }

  function absolute(p) { return typeof p === 'string' ? PATH_FS.resolve(p) : p; }

  function flush() {
    scheduled = false;
    if (flushing) return;
    var started = dirtySince;
    dirtySince = 0;
    IDBFS.getDB(root, function (err, db) {
      if (err) return failed(err, started);
      var mount = FS.lookupPath(root).node.mount;
      IDBFS.getLocalSet(mount, function (err, local) {
        if (err) return failed(err, started);
        var puts = [];
        var removes = [];
        Object.keys(local.entries).forEach(function (path) {
          var t = local.entries[path].timestamp.getTime();
          if (known[path] !== t) puts.push(path);
        });
        Object.keys(known).forEach(function (path) {
          if (!local.entries[path]) removes.push(path);
        });
        if (!puts.length && !removes.length) return done(started, null);
        var entries = {};
        for (var i = 0; i < puts.length; i++) {
          var loaded = null;
          IDBFS.loadLocalEntry(puts[i], function (e, entry) { if (!e) loaded = entry; });
          if (loaded) entries[puts[i]] = loaded;
        }
        flushing = true;
        var tx;
        try {
          tx = db.transaction([storeName], 'readwrite');
          var store = tx.objectStore(storeName);
          Object.keys(entries).forEach(function (path) { store.put(entries[path], path); });
          removes.forEach(function (path) { store.delete(path); });
        } catch (e) {
          flushing = false;
          return failed(e, started);
        }
        tx.oncomplete = function () {
          flushing = false;
          Object.keys(entries).forEach(function (path) { known[path] = entries[path].timestamp.getTime(); });
          removes.forEach(function (path) { delete known[path]; });
          done(started, Object.keys(entries));
        };
        tx.onerror = tx.onabort = function (e) {
          if (!flushing) return;
          flushing = false;
          if (e && e.preventDefault) e.preventDefault();
          failed(tx.error || 'the IndexedDB transaction failed', started);
        };
      });
    });
  }

  function done(started, paths) {
    var now = performance.now();
    if (paths) {
      stats.flushes++;
      stats.durable.push({ changedAt: started, durableAt: now, paths: paths });
      if (stats.durable.length > 200) stats.durable.shift();
    }
    if (dirtySince) {
      markDirty();
    } else {
      var w = waiters;
      waiters = [];
      w.forEach(function (f) { f(); });
    }
  }

  function failed(err, started) {
    stats.errors++;
    stats.lastError = String(err && err.message || err);
    err_('storage: ' + stats.lastError);
    // The changes stay to be written: tried again in a second, or at the next change.
    if (!dirtySince) dirtySince = started || performance.now();
    setTimeout(function () { if (dirtySince) markDirty(); }, 1000);
  }

  function err_(text) {
    if (Module['printErr']) Module['printErr'](text); else console.error(text);
  }

  FS.mkdir(root);
  FS.mount(IDBFS, {}, root);
  addRunDependency('tapfold-storage');
  var t0 = performance.now();
  FS.syncfs(true, function (err) {
    stats.loadMs = performance.now() - t0;
    if (err) {
      stats.loadError = String(err && err.message || err);
      err_('storage: the saved directory could not be loaded: ' + stats.loadError);
    }
    var mount = FS.lookupPath(root).node.mount;
    IDBFS.getLocalSet(mount, function (e, local) {
      if (!e) {
        Object.keys(local.entries).forEach(function (path) {
          known[path] = local.entries[path].timestamp.getTime();
          lastStamp = Math.max(lastStamp, known[path]);
        });
      }
    });
    wrap('write', function (stream) { return stream && stream.path; }, true);
    wrap('truncate', function (p) { return absolute(p); }, true);
    wrap('ftruncate', function (fd) { var s = FS.getStream(fd); return s && s.path; }, true);
    wrap('mknod', absolute, false);
    wrap('rename', function (from, to) { return under(absolute(from)) ? absolute(from) : absolute(to); }, false);
    wrap('unlink', absolute, false);
    wrap('rmdir', absolute, false);
    wrap('mkdir', absolute, false);
    removeRunDependency('tapfold-storage');
  });

  Module['tapfoldStorage'] = {
    stats: function () { return JSON.parse(JSON.stringify(stats)); },
    pending: function () { return !!dirtySince || flushing || scheduled; },
    // Calls back once everything changed so far is in IndexedDB (at once when nothing is).
    flush: function (callback) {
      if (callback) waiters.push(callback);
      if (!dirtySince && !flushing && !scheduled) {
        var w = waiters;
        waiters = [];
        w.forEach(function (f) { f(); });
        return;
      }
      if (dirtySince && !flushing) {
        scheduled = false;
        flush();
      }
    },
  };
});
