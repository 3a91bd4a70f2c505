#!/usr/bin/env python3
"""An independent judge of the plugin host's and the plugin catalogue's text rules, written from the
rules alone (plain Python, no program code): the plugin format of a path and the message that
refuses an unknown one, the instrument, effect and large-vendor classification of a plugin, and the
scan failure list as it reads and as its rewrite leaves the file on disk.

Input (argv[1]): UTF-8 lines, each a JSON object {"rule": name, "in": {...}, "out": {...}}. Prints
one line per disagreement and exits 1 when there is any (or a rule is unknown), 0 otherwise.
"""
import json
import sys

FORMATS = {'.clap': 1, '.vst3': 2, '.component': 3}

EFFECT_WORDS = ['maximizer', 'limiter', 'compressor', 'equalizer', 'eq ', 'reverb', 'delay', 'chorus', 'phaser',
                'flanger', 'saturator', 'distortion', 'transient', 'de-esser', 'vari speed', 'varispeed', 'ozone']
VENDOR_WORDS = ['spectrasonics', 'omnisphere', 'keyscape', 'trilian', 'kontakt', 'komplete kontrol', 'falcon',
                'halion']
NON_INSTRUMENT = ['effect-or-non-instrument', 'non-instrument', 'audio effect']

SPACE = ' \t\r\n\f\v'


def extension(path):
    """The extension of the last path component, dot included: empty for "." and "..", for a name
    whose only dot is its first character, and for a path that ends with a separator."""
    name = path[path.rfind('/') + 1:]
    if name in ('.', '..'):
        return ''
    dot = name.rfind('.')
    return name[dot:] if dot > 0 else ''


def looks_like_effect(text):
    t = text.lower()
    return any(w in t for w in EFFECT_WORDS)


def is_instrument(name, category, flag):
    if not flag:
        return False
    if 'ob-xd' in name.lower():
        return False
    both = (name + ' ' + category).lower()
    if any(w in both for w in NON_INSTRUMENT):
        return False
    return not looks_like_effect(name)


def is_large_vendor(name, manufacturer):
    both = (name + ' ' + manufacturer).lower()
    return any(w in both for w in VENDOR_WORDS)


def read_failures(content):
    if content is None:
        return []
    lines = content.replace('\r\n', '\n').replace('\r', '\n').split('\n')
    return [l.strip(SPACE) for l in lines if l.strip(SPACE)]


def key_of(entry):
    return entry.split('|', 1)[0].strip(SPACE).lower()


def after_removal(content, candidate):
    wanted = candidate.strip(SPACE)
    if not wanted:
        return content
    kept = [e for e in read_failures(content) if key_of(e) != wanted.lower()]
    kept = [e.strip(SPACE) for e in kept if e.strip(SPACE)]
    return '\r\n'.join(kept)


def judge(rule, i):
    if rule == 'format':
        ext = extension(i['path'])
        out = dict(format=FORMATS.get(ext, 0))
        if out['format'] in (0, 3):
            out['message'] = 'Unbekanntes Plugin-Format: ' + ext
        return out
    if rule == 'classify':
        return dict(instrument=is_instrument(i['name'], i['category'], i['flag']),
                    effect=looks_like_effect(i['name']),
                    vendor=is_large_vendor(i['name'], i['manufacturer']))
    if rule == 'failureList':
        return dict(read=read_failures(i['before']), after=after_removal(i['before'], i['candidate']))
    return None


def main():
    rows = disagreements = 0
    with open(sys.argv[1], encoding='utf-8') as f:
        for line in f:
            if not line.strip():
                continue
            rows += 1
            row = json.loads(line)
            own = judge(row['rule'], row['in'])
            if own is None:
                print('unknown rule %s' % row['rule'])
                disagreements += 1
                continue
            if any(row['out'].get(k) != v for k, v in own.items()):
                disagreements += 1
                if disagreements <= 40:
                    print('%s %s: program %s, rule %s' % (row['rule'], json.dumps(row['in']), json.dumps(row['out']),
                                                         json.dumps(own)))
    if rows == 0:
        print('no rows')
        return 1
    return 1 if disagreements else 0


if __name__ == '__main__':
    sys.exit(main())
