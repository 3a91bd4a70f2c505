#!/usr/bin/env python3
"""An independent judge of the plugin catalogue's hosting rules, written from the rules alone (plain
Python, no program code): stability records and their file, the load policy computed from a
plugin's description, history and bundle size, the isolated-host and native-UI lists, the format
preferences and their file, the layout and placement of the editor windows, the sizing of a CLAP
editor's window, the plugin chooser's lists and texts, and the isolated host's command file.

Input (argv[1]): UTF-8 lines, each a JSON object {"rule": name, "in": {...}, "out": {...}}. Prints
one line per disagreement and exits 1 when there is any (or a rule is unknown), 0 otherwise.
"""
import json
import sys
import xml.etree.ElementTree as ET

SPACE = ' \t\r\n'


def trim(text):
    return text.strip(SPACE)


# ---- reason tags --------------------------------------------------------------------------------

def split_tags(reason):
    # The families hold no quotes, so a ";" always splits.
    return [trim(p) for p in reason.split(';') if trim(p)]


def join_tags(tags):
    return '; '.join(tags)


def add_tag(tag, reason):
    tags = split_tags(reason)
    if not any(t.lower() == tag.lower() for t in tags):
        tags.append(tag)
    return join_tags(tags)


def preserve_crash(existing, new):
    if 'history-crash' in existing.lower():
        tags = split_tags(new)
        if not any(t.lower() == 'history-crash' for t in tags):
            tags.append('history-crash')
        return join_tags(tags)
    return new


def remove_slow(reason):
    return join_tags([t for t in split_tags(reason) if t.lower() != 'history-slow-load'])


class CaselessMap:
    """Keys compared ignoring case, kept in insertion order with their first spelling."""

    def __init__(self):
        self.items = []

    def find(self, key):
        for i, (k, _) in enumerate(self.items):
            if k.lower() == key.lower():
                return i
        return -1

    def get(self, key):
        i = self.find(key)
        return self.items[i][1] if i >= 0 else ''

    def has(self, key):
        return self.find(key) >= 0

    def set(self, key, value):
        i = self.find(key)
        if i >= 0:
            self.items[i] = (self.items[i][0], value)
        else:
            self.items.append((key, value))

    def keys(self):
        return [k for k, _ in self.items]


LEGACY_PREFIXES = ['preflight-', 'create-instance-failed', 'exception-during-preflight', 'exit-']
LEGACY_EQUALS = ['sandbox-timeout', 'no-scan-output', 'recovered-after-previous-host-crash', 'manually-skipped',
                 'license-prompt']


def is_legacy(reason):
    r = trim(reason)
    return any(r.startswith(p) for p in LEGACY_PREFIXES) or r in LEGACY_EQUALS


class Records:
    def __init__(self):
        self.states = CaselessMap()
        self.reasons = CaselessMap()

    def keys_of(self, d):
        return [k for k in (trim(d['id']), trim(d['file'])) if k]

    def set(self, d, state, reason):
        state = trim(state) or 'untested'
        reason = trim(reason)
        for key in self.keys_of(d):
            reason = preserve_crash(self.reasons.get(key), reason)
            self.states.set(key, state)
            self.reasons.set(key, reason)

    def tag(self, d, tag):
        tag = trim(tag).lower()
        if not tag:
            return
        for key in self.keys_of(d):
            self.reasons.set(key, add_tag(tag, self.reasons.get(key)))

    def lookup(self, m, d):
        idk, filek = trim(d['id']), trim(d['file'])
        value = m.get(idk) if idk else ''
        if not value and filek:
            value = m.get(filek)
        return value

    def state(self, d):
        return self.lookup(self.states, d) or 'untested'

    def reason(self, d):
        return self.lookup(self.reasons, d)

    def file_entries(self):
        out = [(k, v, self.reasons.get(k)) for k, v in self.states.items]
        out += [(k, 'untested', v) for k, v in self.reasons.items if not self.states.has(k)]
        return out


def read_stability_file(text):
    """The entries of a plugin-stability.xml as the rules read it, and the form faults found."""
    faults = []
    if not text.startswith('<?xml'):
        faults.append('no XML declaration')
    if '\n' in text.replace('\r\n', ''):
        faults.append('a line feed without a carriage return')
    root = ET.fromstring(text.encode('utf-8'))
    if root.tag != 'PLUGIN_STABILITY':
        faults.append('root ' + root.tag)
    entries = []
    for child in root:
        if child.tag != 'ENTRY':
            faults.append('child ' + child.tag)
            continue
        if list(child.attrib.keys()) != ['key', 'state', 'reason']:
            faults.append('attributes ' + ','.join(child.attrib.keys()))
        entries.append((child.get('key'), child.get('state'), child.get('reason')))
    return entries, faults


def reload_records(entries):
    r = Records()
    for key, state, reason in entries:
        key = trim(key or '')
        if not key:
            continue
        state = trim(state) if state is not None else 'untested'
        reason = trim(reason or '')
        if state == 'unstable' and is_legacy(reason):
            state = 'warn'
        r.states.set(key, state)
        r.reasons.set(key, reason)
    return r


def judge_stability(i):
    r = Records()
    for op in i['ops']:
        d = i['descriptions'][op['d']]
        if op['op'] == 'set':
            r.set(d, op['state'], op['reason'])
        else:
            r.tag(d, op['tag'])
    out = dict(states=[r.state(d) for d in i['descriptions']], reasons=[r.reason(d) for d in i['descriptions']])
    written, faults = read_stability_file(i['file'])
    out['entries'] = [list(e) for e in r.file_entries()]
    out['fileFaults'] = faults
    again = reload_records(written)
    out['reloadedStates'] = [again.state(d) for d in i['descriptions']]
    out['reloadedReasons'] = [again.reason(d) for d in i['descriptions']]
    converted = any(s == 'unstable' and is_legacy(reason) for _, s, reason in written)
    out['rewrittenAtLoad'] = converted
    return out, dict(entries=[list(e) for e in written], fileFaults=[])


# ---- host lists ---------------------------------------------------------------------------------

def entry_matches(entry, d):
    if not entry or entry.startswith('#'):
        return False
    if '|' not in entry:
        return entry.lower() == d['identifier'].lower()
    parts = entry.split('|')
    n, m = trim(parts[0]).lower(), trim(parts[1]).lower()
    return (not n or n in d['name'].lower()) and (not m or m in d['manufacturer'].lower())


def strip_marker(entry):
    e = trim(entry)
    if e.lower().startswith('require:'):
        e = trim(e[e.index(':') + 1:])
    if e.startswith('!'):
        e = trim(e[1:])
    return e


def is_strict(entry):
    e = trim(entry)
    return e.lower().startswith('require:') or e.startswith('!')


def read_list(lines):
    return [trim(l) for l in lines if trim(l) and not trim(l).startswith('#')]


def isolated_list(lines):
    """The isolated-host list as read at start: its entries, else the default one."""
    return read_list(lines) or ['Modular|Softube']


def allow_list(lines):
    """The native-UI allow list as read at start: its entries (with "Vital|" when none mentions
    vital), else the two defaults."""
    entries = read_list(lines)
    if not entries:
        return ['MiniFreak|Arturia', 'Vital|']
    if not any('vital' in e.lower() for e in entries):
        entries.append('Vital|')
    return entries


def allow_listed(allow, d):
    return any(entry_matches(e, d) for e in allow)


def require_entry(isolated, d):
    for e in isolated:
        if not is_strict(e):
            continue
        rest = strip_marker(e)
        if rest and entry_matches(rest, d):
            return True
    return False


def isolation_required(isolated, allow, d):
    if d['format'].lower() == 'clap':
        return False
    if allow_listed(allow, d) and not require_entry(isolated, d):
        return False
    return any(entry_matches(strip_marker(e), d) for e in isolated)


def judge_isolated_adds(i):
    text = i['before'] or ''
    entries = read_list(text.split('\n'))
    if not entries:
        entries = ['Modular|Softube']
        text += '# Plugins that run in isolated host (one per line). Add more when plugins crash.\nModular|Softube\n'
    for added in i['adds']:
        e = trim(added)
        if not e or any(x.lower() == e.lower() for x in entries):
            continue
        entries.append(e)
        text = '# Plugins that should run in isolated host (one per line)\n' + ''.join(x + '\n' for x in entries)
    return dict(after=text, entries=entries, reread=entries), None


def xml_bool(value, default):
    # The XML reader's reading of a boolean attribute: its first character after blanks is one of
    # "1", "t", "T", "y", "Y".
    if value is None:
        return default
    v = value.lstrip(' \t\r\n')
    return v[:1] in ('1', 't', 'T', 'y', 'Y')


def judge_host_flags(i):
    before = i['before']
    out = dict(gate=True, worker=False, hardware=False, minimalAu=before['minimalAu'],
               vst3=before['vst3'], au=before['au'], clap=before['clap'], vst2=before['vst2'])
    text = i['file']
    if text is not None:
        try:
            root = ET.fromstring(text.encode('utf-8'))
        except ET.ParseError:
            root = None
        if root is not None and root.tag.lower() == 'plugin_host_flags':
            a = root.attrib
            out['gate'] = xml_bool(a.get('experimentalVst3LoadGate'), True)
            out['worker'] = xml_bool(a.get('experimentalVst3InitWorker'), False)
            out['hardware'] = xml_bool(a.get('sourceIsHardwareMode'), False)
            out['minimalAu'] = xml_bool(a.get('minimalAuHostUiForAll'), before['minimalAu'])
            out['vst3'] = xml_bool(a.get('scanPluginFilterVst3'), True)
            out['au'] = xml_bool(a.get('scanPluginFilterAu'), before['au'])
            out['clap'] = xml_bool(a.get('scanPluginFilterClap'), True)
            out['vst2'] = xml_bool(a.get('scanPluginFilterVst2'), False)
    return out, None


def judge_host_lists(i):
    isolated, allow = isolated_list(i['isolated']), allow_list(i['allow'])
    d = i['d']
    return dict(allow=allow_listed(allow, d), requireEntry=require_entry(isolated, d),
                isolated=isolation_required(isolated, allow, d)), None


# ---- load policy --------------------------------------------------------------------------------

HEAVY = ['spectrasonics', 'native instruments', 'uvi', 'east west', 'play', 'output', 'heavyocity', 'orchestral tools']
PROTECTED_MAKERS = ['pace', 'softube', 'waves', 'plugin alliance', 'slate digital', 'eventide']
ROLAND = ['zenology', 'jp.co.roland.px', 'promars', 'system-100', 'system100', 'system 100', 'sh-101', 'sh101',
          'system-101', 'system101']
FLAGS = ['isolated', 'requireIsolated', 'genericEditor', 'pauseDeviceOnUiOpen', 'pauseDeviceOnUiClose',
         'skipWarmupProcessBlock', 'requireAudioThreadForWarmup', 'strictBlockSizeMatch', 'useAVAudioEngineRendering',
         'noUiBoundsPersistence', 'policySimpleUiEmbed']


def judge_policy(i):
    d = i['d']
    name, maker, fmt = d['name'], d['manufacturer'], d['format']
    filek, idk = trim(d['fileOrIdentifier']), trim(d['identifier'])
    reason = i['reason'].lower()
    crash = any(t in reason for t in ('history-crash', 'recovered-after-previous-host-crash', 'runtime-probe-failed'))
    high = crash or 'sandbox-timeout' in reason or 'no-scan-output' in reason
    slow = any(t in reason for t in ('history-slow-load', 'preflight-timeout', 'runtime-host-timeout'))
    quirk = fmt.lower() in ('audiounit', 'clap') and (
        'extrabold' in filek.lower() or 'extrabold' in idk.lower()
        or (i['quirkMaker'].lower() in maker.lower() and 'extrabold' in name.lower()))
    p = dict(risk=1, settleMs=500, warmupBlocks=8)
    p.update({f: False for f in FLAGS})

    def harden_for_quirk():
        for f in ('strictBlockSizeMatch', 'noUiBoundsPersistence', 'policySimpleUiEmbed', 'pauseDeviceOnUiOpen',
                  'pauseDeviceOnUiClose'):
            p[f] = True

    def harden_for_crash():
        for f in ('strictBlockSizeMatch', 'noUiBoundsPersistence', 'policySimpleUiEmbed'):
            p[f] = True
        if 'vital' not in name.lower():
            p['pauseDeviceOnUiOpen'] = p['pauseDeviceOnUiClose'] = True

    if fmt.lower() == 'clap':
        p.update(risk=1, settleMs=400, warmupBlocks=0, skipWarmupProcessBlock=True)
        if quirk:
            harden_for_quirk()
        if crash:
            harden_for_crash()
        if p['pauseDeviceOnUiOpen']:
            p['pauseDeviceOnUiClose'] = True
        return p, None

    heavy = any(v in maker.lower() for v in HEAVY)
    au = fmt.lower() == 'audiounit'
    protect = ('protect' in name.lower() or 'protect' in filek.lower() or 'protect' in idk.lower()
               or 'ilok' in filek.lower() or 'ilok' in idk.lower() or any(v in maker.lower() for v in PROTECTED_MAKERS))
    softube_au = au and 'softube' in maker.lower()
    roland = au and ('roland' in maker.lower() or 'jp.co.roland' in filek.lower())
    roland_product = roland and ('roland' in maker.lower() or 'jp.co.roland' in filek.lower()) and any(
        t in (name + ' ' + d['fileOrIdentifier'] + ' ' + maker).lower() for t in ROLAND)

    if heavy or i['size'] > 52428800:
        p.update(risk=1, settleMs=2200, warmupBlocks=20, strictBlockSizeMatch=True)
    elif high:
        p.update(risk=2, settleMs=1500, warmupBlocks=16, isolated=True, strictBlockSizeMatch=True)
    elif slow:
        p.update(risk=1, settleMs=1200, warmupBlocks=12, strictBlockSizeMatch=True)
    elif not au:
        p.update(risk=0, settleMs=200, warmupBlocks=4)
    else:
        p.update(risk=1, settleMs=600, warmupBlocks=8)

    if protect:
        p.update(risk=2, isolated=True, requireIsolated=False, settleMs=max(p['settleMs'], 1800))
        p['pauseDeviceOnUiOpen'] = p['pauseDeviceOnUiOpen'] or au
        p.update(requireAudioThreadForWarmup=True, strictBlockSizeMatch=True, skipWarmupProcessBlock=True)
    if softube_au:
        p.update(skipWarmupProcessBlock=True, requireAudioThreadForWarmup=True, strictBlockSizeMatch=True,
                 useAVAudioEngineRendering=False, isolated=True, requireIsolated=False)
    if allow_listed(allow_list(i['allow']), d):
        p.update(genericEditor=False, pauseDeviceOnUiOpen=False)
    if quirk:
        harden_for_quirk()
    if roland_product:
        p['noUiBoundsPersistence'] = True
    if roland:
        p.update(pauseDeviceOnUiOpen=True, pauseDeviceOnUiClose=True, strictBlockSizeMatch=True)
    if crash:
        harden_for_crash()
    if p['pauseDeviceOnUiOpen'] and au:
        p['pauseDeviceOnUiClose'] = True
    return p, None


# ---- format preferences -------------------------------------------------------------------------

def judge_format_preferences(i):
    prefs = CaselessMap()
    for name, fmt in i['sets']:
        key, value = trim(name).lower(), trim(fmt)
        if key and value:
            prefs.set(key, value)
    text = i['file']
    faults = []
    if prefs.items:
        if not text.startswith('<?xml'):
            faults.append('no XML declaration')
        if '\n' in text.replace('\r\n', ''):
            faults.append('a line feed without a carriage return')
    written = []
    if text:
        root = ET.fromstring(text.encode('utf-8'))
        if root.tag != 'PLUGIN_FORMAT_PREFERENCES':
            faults.append('root ' + root.tag)
        for child in root:
            if list(child.attrib.keys()) != ['name', 'format']:
                faults.append('attributes ' + ','.join(child.attrib.keys()))
            written.append([child.get('name'), child.get('format')])
    reread = CaselessMap()
    for name, fmt in written:
        n, f = trim(name or '').lower(), trim(fmt or '')
        if n and f:
            reread.set(n, f)
    return dict(entries=[[k, v] for k, v in prefs.items], fileFaults=faults,
                lookups=[prefs.get(trim(n).lower()) for n in i['lookups']],
                reloaded=[reread.get(trim(n).lower()) for n in i['lookups']]), dict(entries=written, fileFaults=[])


# ---- editor windows -----------------------------------------------------------------------------

def judge_ui_layout(i):
    w, h = max(1, i['w']), max(1, i['h'])
    rx, ry, rw, rh = i['remembered']
    out = dict(resizable=False, cornerResizer=False, useDecorator=False, hasLimits=False, remembered=None,
               width=0, height=0, minW=0, minH=0, maxW=0, maxH=0)
    if i['simpleEmbed']:
        out['hasLimits'] = True
        if i['generic']:
            out.update(minW=max(280, w), maxW=max(280, w), minH=max(200, h), maxH=max(200, h),
                       width=max(280, w), height=max(200, h))
        else:
            out.update(resizable=i['resizable'], cornerResizer=i['resizable'],
                       minW=360 if i['resizable'] else w, minH=240 if i['resizable'] else h, maxW=2200, maxH=1600,
                       width=max(360, w), height=max(240, h))
        if i['persist'] and rw >= 120 and rh >= 80:
            out['remembered'] = [rx, ry, rw, rh]
    else:
        out.update(resizable=i['resizable'], useDecorator=True, width=w, height=h)
        if i['persist'] and rw > 0 and rh > 0:
            out['remembered'] = [rx, ry, rw, rh]
    if out['remembered'] is not None:
        out['width'], out['height'] = rw, rh
    return out, None


def judge_ui_sizes(i):
    remembered = []  # [id, name, x, y, w, h], in the order the elements were made
    start = i['start']
    if start is not None:
        try:
            root = ET.fromstring(start.encode('utf-8'))
            if root.tag == 'PLUGIN_UI_SIZES':
                for child in root:
                    if child.tag == 'PLUGIN':
                        remembered.append([child.get('id', ''), child.get('name', '')] +
                                          [int(child.get(k, '0')) for k in ('x', 'y', 'w', 'h')])
        except ET.ParseError:
            pass
    saved = []
    for key, bounds in i['saves']:
        if not key:
            saved.append(False)
            continue
        saved.append(True)
        name = key[:key.index('@@')] if '@@' in key else key
        for r in remembered:
            if r[0] == key:
                r[1:] = [name] + bounds
                break
        else:
            remembered.append([key, name] + bounds)
    loads = []
    for key in i['loads']:
        found = [r[2:] for r in remembered if key and r[0] == key]
        loads.append(found[0] if found else [0, 0, 0, 0])
    faults, written = [], []
    text = i['file']
    if any(saved):  # otherwise the file is the one the family started with
        if not text.startswith('<?xml'):
            faults.append('no XML declaration')
        if '\n' in text.replace('\r\n', ''):
            faults.append('a line feed without a carriage return')
        root = ET.fromstring(text.encode('utf-8'))
        if root.tag != 'PLUGIN_UI_SIZES':
            faults.append('root ' + root.tag)
        for child in root:
            if child.tag != 'PLUGIN' or list(child.attrib.keys()) != ['id', 'name', 'x', 'y', 'w', 'h']:
                faults.append('element %s %s' % (child.tag, ','.join(child.attrib.keys())))
            written.append([child.get('id'), child.get('name')] + [int(child.get(k, '0')) for k in ('x', 'y', 'w', 'h')])
    return dict(saved=saved, loads=loads, elements=remembered if any(saved) else [], fileFaults=faults), \
        dict(elements=written, fileFaults=[])


def judge_layout_choice(i):
    name, maker, fid = i['name'], i['manufacturer'], i['fileOrIdentifier']
    lname, lid = i['loadedName'], i['loadedIdentifier']
    layer2 = i['layer2']
    vital = 'vital' in name.lower() or (not layer2 and 'vital' in lname.lower())
    roland = 'roland' in maker.lower() or 'jp.co.roland' in fid.lower() or (not layer2 and 'jp.co.roland' in lid.lower())
    text = ' '.join([name, fid, maker] if layer2 else [name, fid, lname, lid, maker]).lower()
    roland_ui = roland and any(t in text for t in ROLAND)
    simple = vital or roland_ui or i['policySimple']
    scale = 1.0 if simple else (0.5 if i['uiHalf'] else 1.0)
    return dict(vital=vital, roland=roland_ui, simple=simple, scale=scale), None


def clamp_into(point, w, h, displays):
    x, y = point
    for d in displays:
        tx, ty, tw, th = d['total']
        if tx <= x < tx + tw and ty <= y < ty + th:
            ux, uy, uw, uh = d['user']
            return [min(max(x, ux), max(ux, ux + uw - w)), min(max(y, uy), max(uy, uy + uh - h))]
    return [x, y]


def judge_clamp(i):
    if i['point'] is None:
        return dict(point=None), None
    return dict(point=clamp_into(i['point'], i['w'], i['h'], i['displays'])), None


def limit(v, lo, hi):
    return max(lo, min(hi, v))


def judge_clap_sizes(i):
    area = i['userArea'] or [80, 80, 1200, 800]
    initial = [limit(area[2] - 48, 480, 1280), limit(area[3] - 48, 360, 900)]
    ew, eh = i['editor']
    if ew < 80 or eh < 80:
        content = [400, 300]
    else:
        uw, uh = (area[2], area[3]) if i['userArea'] else (1200, 800)
        content = [120 if ew < 120 else min(ew, max(120, uw - 40)), 100 if eh < 100 else min(eh, max(100, uh - 40))]
    limits = [max(160, i['main'][0]), max(120, i['main'][1])]
    bx, by = i['border']
    cw, ch = content
    passes = 0
    for _ in range(4):
        ww, wh = cw + bx, ch + by
        if ww <= limits[0] and wh <= limits[1]:
            break
        nw, nh = max(120, cw - max(0, ww - limits[0])), max(80, ch - max(0, wh - limits[1]))
        if (nw, nh) == (cw, ch):
            break
        cw, ch = nw, nh
        passes += 1
    return dict(initial=initial, content=content, shrunk=[cw, ch], passes=passes), None


# ---- plugin chooser -----------------------------------------------------------------------------

RANKS = {'VST3': 1, 'AudioUnit': 2, 'CLAP': 3, 'VST': 4, 'VST2': 4}
SCAN_REASONS = None


def judge_chooser(i):
    filt = trim(i['filterText']).lower()
    kept = []
    for d in i['types']:
        if not d['instrument'] or d['quarantined']:
            continue
        f = d['format']
        if (f == 'VST3' and not i['vst3']) or (f == 'AudioUnit' and not i['au']) or (f == 'CLAP' and not i['clap']):
            continue
        if f in ('VST', 'VST2'):
            continue
        if filt and filt not in ' '.join([d['name'], d['manufacturer'], d['file'], f]).lower():
            continue
        kept.append(d)

    def rank(d):
        pref = i['preferences'].get(trim(d['name']).lower(), '')
        if pref and d['format'] == pref:
            return 0
        return RANKS.get(d['format'], 5)

    # Code point order, the same as juce::String::compare.
    kept.sort(key=lambda d: (d['name'], rank(d), d['format']))
    layers = []
    for layer in (0, 1):
        q = trim(i['queries'][layer]).lower()
        idx = [p for p, d in enumerate(kept)
               if not q or q in ' '.join([d['name'], d['format'], d['manufacturer']]).lower()]
        loaded = i['loaded'][layer]
        if loaded:
            where = [p for p, d in enumerate(kept) if d['identifier'] == loaded]
            if where and where[0] not in idx:
                idx.insert(0, where[0])
        layers.append(idx)
    return dict(order=[d['identifier'] for d in kept], layers=layers), None


KNOWN_SCAN_REASONS = ['history-crash', 'no-types-found', 'no-scan-output', 'sandbox-timeout', 'sandbox-start-failed',
                      'no-matching-format', 'not-an-instrument', 'license-prompt', 'license', 'preflight-timeout',
                      'preflight-no-output', 'preflight-warn', 'runtime-probe-timeout', 'runtime-probe-no-output',
                      'effect-or-non-instrument', 'recovered-after-previous-host-crash',
                      'recovered-after-reprepare-crash', 'manually-skipped']


def is_known_scan_reason(reason):
    tags = [t.lower() for t in split_tags(reason)]
    if not tags:
        return False
    return all(t in KNOWN_SCAN_REASONS or (t.startswith('preflight-') and not t.startswith('preflight-failed'))
               for t in tags)


def judge_item_text(i):
    badge = ''
    if i['state'] == 'warn' and not is_known_scan_reason(i['reason']):
        badge = ' [warn]'
    elif i['state'] == 'unstable':
        badge = ' [unstable]'
    return dict(text=i['name'] + ' (' + i['format'] + ')' + badge), None


def judge_nothing_selected(i):
    q, n, selected, default = i['query'], i['count'], i['selected'], i['default']
    if n == 0:
        text = 'No plugins match your search' if q else default
    elif not q or selected:
        text = default
    elif n == 1:
        text = '1 match - click to select'
    else:
        text = '%d matches - click to select' % n
    return dict(text=text), None


# ---- the isolated host's command file -----------------------------------------------------------

def atoi(text):
    """C's atoll: leading blanks, an optional sign, then digits."""
    s = text.lstrip(' \t\n\v\f\r')
    sign, k = 1, 0
    if s[:1] in ('+', '-'):
        sign = -1 if s[0] == '-' else 1
        k = 1
    digits = ''
    while k < len(s) and s[k] in '0123456789':
        digits += s[k]
        k += 1
    return sign * int(digits) if digits else 0


def judge_command_file(i):
    values = {}
    for line in i['text'].replace('\r\n', '\n').split('\n'):
        for key in ('seq', 'cmd', 'note', 'velocity', 'durationMs', 'tailMs', 'outputPath', 'statePath'):
            if line.startswith(key + '='):
                values[key] = line[len(key) + 1:]
    out = dict(seq=atoi(values['seq']) if 'seq' in values else -1,
               cmd=trim(values.get('cmd', '')),
               note=atoi(values['note']) if 'note' in values else -1,
               velocity=atoi(values['velocity']) if 'velocity' in values else 100,
               durationMs=atoi(values['durationMs']) if 'durationMs' in values else 0,
               tailMs=atoi(values['tailMs']) if 'tailMs' in values else 0,
               outputPath=trim(values.get('outputPath', '')),
               statePath=trim(values.get('statePath', '')))
    last = i['lastSeq']
    runs = out['seq'] > last and out['cmd'] != ''
    out['runs'] = runs
    out['lastSeqAfter'] = out['seq'] if runs else last
    live = None
    if out['cmd'] == 'noteOn' and out['note'] >= 0:
        live = [0x90, out['note'] & 127, limit(out['velocity'], 1, 127)]
    elif out['cmd'] == 'noteOff' and out['note'] >= 0:
        live = [0x80, out['note'] & 127, 0]
    elif out['cmd'] == 'allNotesOff':
        live = [0xB0, 123, 0]
    out['live'] = live
    return out, None


# ---- the scan's instrument choice and a CLAP plugin's unique id --------------------------------

def judge_keywords(i):
    for k, t in enumerate(i['types']):
        text = ' '.join([t['category'], t['name'], t['descriptiveName']]).lower()
        marker = 'audio effect' in text or '|fx' in text or 'fx|' in text
        says = 'instrument' in text or 'synth' in text
        if marker and not says:
            continue
        if says or any(w in text for w in ('sampler', 'rompler', 'generator')):
            return dict(index=k), None
    return dict(index=-1), None


def string_hash(text):
    h = 0
    for c in text:
        h = (h * 31 + ord(c)) & 0xffffffff
    return h


def judge_clap_unique_id(i):
    value = string_hash(trim(i['path'])) ^ string_hash(i['pluginId'])
    return dict(uniqueId=value - (1 << 32) if value >= (1 << 31) else value), None


# ---- the quarantine window's content ------------------------------------------------------------

def judge_quarantine_layout(i):
    w, h = i['w'], i['h']
    W, H = max(0, w - 20), max(0, h - 20)
    label_h = min(H, 20)
    left = H - label_h
    gap = min(8, left)
    left -= gap
    row_h = min(32, left)
    row_y = 10 + label_h + gap + (left - row_h)
    retry_w = min(W, 144)
    gap2 = min(8, W - retry_w)
    restore_w = min(160, W - retry_w - gap2)
    list_h = left - row_h
    return dict(label=[10, 10, W, label_h], list=[10, 10 + label_h + gap, W, list_h - min(8, list_h)],
                retry=[10, row_y, retry_w, row_h], restore=[10 + retry_w + gap2, row_y, restore_w, row_h]), None


RULES = {
    'itemText': judge_item_text,
    'hostFlags': judge_host_flags,
    'isolatedAdds': judge_isolated_adds,
    'uiSizes': judge_ui_sizes,
    'quarantineLayout': judge_quarantine_layout,
    'keywords': judge_keywords,
    'clapUniqueId': judge_clap_unique_id,
    'stability': judge_stability,
    'hostLists': judge_host_lists,
    'policy': judge_policy,
    'formatPreferences': judge_format_preferences,
    'uiLayout': judge_ui_layout,
    'layoutChoice': judge_layout_choice,
    'clamp': judge_clamp,
    'clapSizes': judge_clap_sizes,
    'chooser': judge_chooser,
    'nothingSelected': judge_nothing_selected,
    'commandFile': judge_command_file,
}


def main():
    rows = disagreements = 0
    with open(sys.argv[1], encoding='utf-8') as f:
        for line in f:
            if not line.strip():
                continue
            rows += 1
            row = json.loads(line)
            rule = RULES.get(row['rule'])
            if rule is None:
                print('unknown rule %s' % row['rule'])
                disagreements += 1
                continue
            own, written = rule(row['in'])
            # A rule that reads a file the program wrote compares what the file holds too.
            program = dict(row['out'])
            if written is not None:
                program.update({k: v for k, v in written.items() if k not in program})
            bad = sorted(k for k, v in own.items() if program.get(k) != v)
            if bad:
                disagreements += 1
                if disagreements <= 40:
                    print('%s %s\n  keys %s\n  program %s\n  rule    %s' % (
                        row['rule'], json.dumps(row['in'])[:1500], bad,
                        json.dumps({k: program.get(k) for k in bad})[:1500], json.dumps({k: own[k] for k in bad})[:1500]))
    if rows == 0:
        print('no rows')
        return 1
    return 1 if disagreements else 0


if __name__ == '__main__':
    sys.exit(main())
