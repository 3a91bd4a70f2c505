"""Turns a document into one "path=value" line per value, for tests that compare what an
independent reader found with the facts they expect: objects list their keys in order
(path.keys=a,b) and lists their length (path.count=n); floats carry 8 decimals."""


def flatten(prefix, value, out):
    if isinstance(value, dict):
        out.append("%s.keys=%s" % (prefix, ",".join(value.keys())))
        for key, item in value.items():
            flatten(prefix + "." + key if prefix else key, item, out)
    elif isinstance(value, list):
        out.append("%s.count=%d" % (prefix, len(value)))
        for i, item in enumerate(value):
            flatten("%s[%d]" % (prefix, i), item, out)
    elif isinstance(value, bool):
        out.append("%s=%s" % (prefix, "true" if value else "false"))
    elif value is None:
        out.append("%s=null" % prefix)
    elif isinstance(value, float):
        out.append("%s=%.8f" % (prefix, value))
    else:
        out.append("%s=%s" % (prefix, value))
