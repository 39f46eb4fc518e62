#!/usr/bin/env python3
"""Generate a synthetic inventory directory for benchmarks.

The output directory receives `nodes/` and `classes/` trees shaped like a
real fleet:

* Classes live in a nested directory tree (`service/nginx/frontend3.yml`);
  a class that other classes are named under is written as `init.yml` of its
  directory (`service/nginx/init.yml` is the class `service.nginx`). About one
  file in ten uses the `.yaml` extension.
* Every class has a level from 0 to 7. A class of level k > 0 names one class
  of level k - 1 and sometimes one more of a lower level in its `classes:`
  list; every node names one to three classes of level 4 to 7 (and sometimes
  a level-0 class), so the inheritance chains below a node are 5 to 8 classes
  deep.
* Each class owns a top-level parameter key (its name with "." replaced by
  "_") holding `--params` leaves nested one to three maps deep: integers,
  strings, booleans, reals, short lists. A share `--ref-share` of the leaves
  are references: `${a:b}` alone or inside a longer string, sometimes nested
  (`${x:by_env:${_layrix_:environment}}`). Every reference names a parameter
  that exists once the node is merged (a leaf of the class itself defined
  earlier, a leaf of a class it inherits, a shared `common` key or an
  automatic parameter), and references never form a cycle.
* All classes also add to the shared `common` tree: scalar overrides of
  `common:log_level` and friends, and items appended to `common:packages`.
* A share `--query-share` of the classes hold one inventory query
  (`$[ ... ]`) among their parameters; a few classes also export values.
* Every node exports `ip`, `role`, `cluster` and `hostname` (a reference),
  sets an environment (prod, stage or dev) and a few parameters of its own.
* With `--single-file`, the same definitions are also written as one
  single-file inventory (`inventory.yml`: a header section, then one section
  per class and per node).

The output depends only on the options: the same seed and sizes give the same
bytes. The script prints a one-line summary of what it wrote.

Example:
    bench/gen_inventory.py --seed 1 --nodes 1000 --classes 2000 /tmp/inv
"""

import argparse
import os
import random
import re
import shutil
import sys

GROUPS = ["app", "role", "service", "site", "os", "team", "platform",
          "monitoring", "security", "network", "storage", "database"]
WORDS = ["nginx", "apache", "postgres", "redis", "kafka", "zookeeper", "java",
         "python", "backup", "firewall", "ntp", "dns", "ldap", "mail", "proxy",
         "cache", "queue", "worker", "frontend", "backend", "metrics", "logs",
         "alerts", "vault", "certs", "users", "ssh", "kernel", "disk", "raid",
         "vpn", "lb", "api", "batch", "cron", "search", "cdn", "media"]
KEYS = ["port", "host", "user", "group", "path", "enabled", "timeout", "retries",
        "size", "limit", "mode", "version", "url", "name", "level", "threads",
        "memory", "owner", "listen", "root", "interval", "ratio", "target",
        "backend", "tls", "cert", "key", "pool", "max_conn", "buffer"]
SECTIONS = ["config", "server", "client", "tuning", "paths", "security",
            "network", "limits", "service", "options"]
ENVIRONMENTS = ["prod", "stage", "dev"]
ROLES = ["web", "db", "cache", "worker", "proxy", "search", "batch", "mq"]
SITES = ["ams1", "fra2", "lon3", "nyc4", "sfo5", "sin6"]
COMMON_SCALARS = ["log_level", "timezone", "ntp_server", "dns_domain", "owner"]
LEVELS = 8


def quote(text):
    """A double-quoted YAML scalar (the generator never writes backslashes)."""
    assert "\\" not in text and '"' not in text
    return '"' + text + '"'


# Texts written without quotes: they cannot read as anything but a string.
PLAIN = re.compile(r"[A-Za-z_/$][A-Za-z0-9_./${}:-]*\Z")
NOT_PLAIN = {"true", "false", "null", "yes", "no", "on", "off", "y", "n"}


def string_text(text):
    if PLAIN.match(text) and text.lower() not in NOT_PLAIN:
        return text
    return quote(text)


class Raw:
    """A scalar written exactly as given (already typed YAML text)."""

    def __init__(self, text):
        self.text = text


def scalar_text(value):
    if isinstance(value, Raw):
        return value.text
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return string_text(value)
    raise TypeError(value)


def emit(value, indent, out):
    """Block-style YAML of nested dicts and lists; dict order is kept."""
    pad = "  " * indent
    if isinstance(value, dict):
        if not value:
            out.append(" {}\n")
            return
        out.append("\n")
        for key, item in value.items():
            out.append(pad + key + ":")
            if isinstance(item, (dict, list)):
                emit(item, indent + 1, out)
            else:
                out.append(" " + scalar_text(item) + "\n")
    elif isinstance(value, list):
        if not value:
            out.append(" []\n")
            return
        out.append("\n")
        for item in value:
            assert not isinstance(item, (dict, list))
            out.append(pad + "- " + scalar_text(item) + "\n")
    else:
        out.append(" " + scalar_text(value) + "\n")


def document(entries):
    """The text of one definition: top-level keys in the order given."""
    out = []
    for key, value in entries.items():
        out.append(key + ":")
        emit(value, 1, out)
    return "".join(out)


class Generator:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.class_names = []
        self.level = {}        # class name -> level
        self.parents = {}      # class name -> classes it names
        self.ancestors = {}    # class name -> every class it inherits
        self.leaves = {}       # class name -> reference paths of its leaves
        self.by_level = [[] for _ in range(LEVELS)]

    # -- class names and inheritance ------------------------------------

    def make_class_names(self):
        rng = self.rng
        names = []
        taken = set()
        counter = 0
        while len(names) < self.args.classes:
            counter += 1
            if names and rng.random() < 0.3:
                # A child of an existing class: the parent becomes an init.yml.
                base = rng.choice(names)
                if base.count(".") >= 4:
                    continue
                name = "%s.%s%d" % (base, rng.choice(WORDS), counter)
            else:
                parts = [rng.choice(GROUPS), rng.choice(WORDS)]
                if rng.random() < 0.5:
                    parts.append(rng.choice(WORDS))
                name = ".".join(parts) + str(counter)
            if name in taken:
                continue
            taken.add(name)
            names.append(name)
        self.class_names = names

    def assign_levels(self):
        rng = self.rng
        order = list(self.class_names)
        position = {name: i for i, name in enumerate(self.class_names)}
        rng.shuffle(order)
        for i, name in enumerate(order):
            level = i % LEVELS
            self.level[name] = level
            self.by_level[level].append(name)
        for level in range(LEVELS):
            self.by_level[level].sort(key=position.__getitem__)
        for name in self.class_names:
            level = self.level[name]
            parents = []
            if level > 0:
                parents.append(rng.choice(self.by_level[level - 1]))
                if level > 1 and rng.random() < 0.5:
                    extra = rng.choice(self.by_level[rng.randrange(level - 1)])
                    if extra not in parents:
                        parents.append(extra)
            self.parents[name] = parents
        # Ancestors in level order: a class's parents all have lower levels.
        for level in range(LEVELS):
            for name in self.by_level[level]:
                seen = []
                for parent in self.parents[name]:
                    for a in self.ancestors[parent] + [parent]:
                        if a not in seen:
                            seen.append(a)
                self.ancestors[name] = seen

    def class_file(self, name):
        """Relative path of a class's file under classes/."""
        has_children = name in self.children_index
        ext = "yaml" if self.rng.random() < 0.1 else "yml"
        if has_children:
            return os.path.join(*name.split("."), "init." + ext)
        return os.path.join(*name.split(".")) + "." + ext

    # -- values -----------------------------------------------------------

    def literal(self):
        rng = self.rng
        kind = rng.random()
        if kind < 0.3:
            return rng.randrange(1, 65536)
        if kind < 0.6:
            return "%s-%s" % (rng.choice(WORDS), rng.choice(KEYS))
        if kind < 0.7:
            return rng.random() < 0.5
        if kind < 0.8:
            return Raw("%d.%d" % (rng.randrange(100), rng.randrange(100)))
        if kind < 0.9:
            return "/srv/%s/%s" % (rng.choice(WORDS), rng.choice(KEYS))
        return [rng.choice(WORDS) for _ in range(rng.randrange(1, 4))]

    def reference_target(self, name, own):
        """A path that exists in every node inheriting `name`."""
        rng = self.rng
        pick = rng.random()
        if pick < 0.1:
            return rng.choice(["_layrix_:name:short", "_layrix_:name:full",
                               "_layrix_:environment"])
        if pick < 0.2:
            return "common:" + rng.choice(COMMON_SCALARS)
        candidates = []
        if own and (pick < 0.5 or not self.ancestors[name]):
            candidates = own
        elif self.ancestors[name]:
            ancestor = rng.choice(self.ancestors[name])
            candidates = self.leaves[ancestor]
        if not candidates:
            return "common:" + rng.choice(COMMON_SCALARS)
        return rng.choice(candidates)

    def reference(self, name, own, slug):
        rng = self.rng
        target = self.reference_target(name, own)
        form = rng.random()
        if form < 0.5:
            return "${%s}" % target
        if form < 0.9:
            return "%s-${%s}/%s" % (rng.choice(WORDS), target, rng.choice(KEYS))
        # Nested: the environment picks an entry of the class's own table.
        return "${%s:by_env:${_layrix_:environment}}" % slug

    def query(self):
        rng = self.rng
        role = rng.choice(ROLES)
        forms = [
            "$[ exports:ip ]",
            "$[ exports:hostname if exports:role == %s ]" % role,
            "$[ if exports:role == %s ]" % role,
            "$[ +allenvs exports:ip if exports:role == %s and exports:cluster == self:cluster ]" % role,
            "$[ exports:cluster if exports:role == %s or exports:role == %s ]" % (role, rng.choice(ROLES)),
        ]
        return rng.choice(forms)

    def class_parameters(self, name):
        """The class's own parameter tree; records its reference paths."""
        rng = self.rng
        args = self.args
        slug = name.replace(".", "_")
        tree = {"by_env": {env: "%s-%s" % (env, rng.choice(WORDS)) for env in ENVIRONMENTS}}
        own = [slug + ":by_env:" + env for env in ENVIRONMENTS]
        for i in range(args.params):
            depth = rng.randrange(1, 4)
            node = tree
            path = [slug]
            for _ in range(depth - 1):
                section = rng.choice(SECTIONS)
                node = node.setdefault(section, {})
                path.append(section)
            key = "%s%d" % (rng.choice(KEYS), i)
            if rng.random() < args.ref_share:
                value = self.reference(name, own, slug)
                is_scalar = True
            else:
                value = self.literal()
                is_scalar = not isinstance(value, list)
            node[key] = value
            if is_scalar:
                own.append(":".join(path + [key]))
        self.leaves[name] = own
        params = {slug: tree}
        # Level-0 classes define every shared scalar, so each node has them.
        common = self.common_defaults() if self.level[name] == 0 else {}
        if rng.random() < 0.3:
            common[rng.choice(COMMON_SCALARS)] = "%s-%d" % (rng.choice(WORDS), rng.randrange(100))
        if rng.random() < 0.3:
            common["packages"] = [rng.choice(WORDS) for _ in range(rng.randrange(1, 3))]
        if common:
            params["common"] = common
        if rng.random() < args.query_share:
            tree["peers"] = self.query()
        return params

    def class_document(self, name):
        rng = self.rng
        entries = {}
        if self.parents[name]:
            entries["classes"] = list(self.parents[name])
        if rng.random() < 0.2:
            apps = [rng.choice(WORDS)]
            if rng.random() < 0.2:
                apps.append("~" + rng.choice(WORDS))
            entries["applications"] = apps
        entries["parameters"] = self.class_parameters(name)
        if self.level[name] >= 5 and rng.random() < 0.2:
            slug = name.replace(".", "_")
            entries["exports"] = {"services": {slug: {
                "port": rng.randrange(1024, 65536),
                "endpoint": "${%s}" % rng.choice(self.leaves[name])}}}
        return document(entries)

    @staticmethod
    def common_defaults():
        return {key: "default-%s" % key for key in COMMON_SCALARS}

    # -- nodes --------------------------------------------------------------

    def node_document(self, index, role):
        rng = self.rng
        upper = [n for level in range(4, LEVELS) for n in self.by_level[level]]
        classes = []
        for _ in range(rng.randrange(1, 4)):
            choice = rng.choice(upper)
            if choice not in classes:
                classes.append(choice)
        if rng.random() < 0.3:
            base = rng.choice(self.by_level[0])
            if base not in classes:
                classes.insert(0, base)
        reachable = []
        for c in classes:
            for a in self.ancestors[c] + [c]:
                if a not in reachable:
                    reachable.append(a)
        params = {
            "cluster": "c%d" % (index % 17),
            "node": {
                "rack": "r%d" % rng.randrange(40),
                "serial": rng.randrange(10**6, 10**7),
                "primary": "${%s}" % rng.choice(self.leaves[rng.choice(reachable)]),
            },
            "common": {"owner": "team-%s" % rng.choice(WORDS)},
        }
        exports = {
            "ip": "10.%d.%d.%d" % (index // 65536 % 256, index // 256 % 256, index % 256),
            "role": role,
            "cluster": "c%d" % (index % 17),
            "hostname": "${_layrix_:name:short}",
        }
        entries = {
            "classes": classes,
            "environment": ENVIRONMENTS[index % len(ENVIRONMENTS)],
            "parameters": params,
            "exports": exports,
        }
        if rng.random() < 0.3:
            entries["applications"] = [rng.choice(WORDS)]
        return document(entries)

    # -- output ---------------------------------------------------------------

    def run(self):
        args = self.args
        self.make_class_names()
        self.children_index = {}
        for name in self.class_names:
            parts = name.split(".")
            for i in range(1, len(parts)):
                self.children_index.setdefault(".".join(parts[:i]), []).append(name)
        self.assign_levels()

        files = []         # (relative path, text)
        sections = []      # single-file sections
        # Level 0 first so the leaves of ancestors exist when a class
        # references them; files are written in name order afterwards.
        texts = {}
        for level in range(LEVELS):
            for name in self.by_level[level]:
                texts[name] = self.class_document(name)
        for name in self.class_names:
            files.append((os.path.join("classes", self.class_file(name)), texts[name]))
            sections.append("name: %s\n%s" % (quote(name), texts[name]))

        width = max(4, len(str(args.nodes)))
        for i in range(args.nodes):
            role = ROLES[self.rng.randrange(len(ROLES))]
            site = SITES[i % len(SITES)]
            stem = "%s%0*d" % (role, width, i)
            text = self.node_document(i, role)
            files.append((os.path.join("nodes", site, stem + ".yml"), text))
            sections.append("name: %s\ntype: node\n%s" % (quote(stem), text))

        out = args.output
        for sub in ("nodes", "classes"):
            target = os.path.join(out, sub)
            if os.path.exists(target):
                if not args.force:
                    sys.exit("%s exists; pass --force to replace it" % target)
                shutil.rmtree(target)
            os.makedirs(target)  # present even when empty
        for rel, text in files:
            path = os.path.join(out, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        total = sum(len(t.encode()) for _, t in files)
        if args.single_file:
            path = os.path.join(out, "inventory.yml")
            with open(path, "w", encoding="utf-8") as f:
                f.write("# generated inventory, seed %d\n" % args.seed)
                for s in sections:
                    f.write("---\n" + s)
        print("wrote %d classes and %d nodes (%d files, %d bytes) to %s"
              % (len(self.class_names), args.nodes, len(files), total, out))


def share(text):
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError("must lie between 0 and 1")
    return value


def main():
    parser = argparse.ArgumentParser(
        description="Generate a synthetic inventory (nodes/ and classes/) for benchmarks.",
        epilog="The same seed and sizes always give the same files.")
    parser.add_argument("output", help="directory that receives nodes/ and classes/")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--nodes", type=int, default=1000, help="number of nodes (default 1000)")
    parser.add_argument("--classes", type=int, default=2000,
                        help="number of classes, at least 8 (default 2000)")
    parser.add_argument("--params", type=int, default=20,
                        help="parameter leaves per class, besides the by_env table and "
                             "the shared common keys (default 20)")
    parser.add_argument("--ref-share", type=share, default=0.2,
                        help="share of parameter leaves that are references (default 0.2)")
    parser.add_argument("--query-share", type=share, default=0.01,
                        help="share of classes holding one inventory query (default 0.01; "
                             "0 gives an inventory without queries)")
    parser.add_argument("--single-file", action="store_true",
                        help="also write the definitions as a single-file inventory, inventory.yml")
    parser.add_argument("--force", action="store_true",
                        help="replace existing nodes/ and classes/ directories")
    args = parser.parse_args()
    if args.classes < LEVELS:
        parser.error("--classes must be at least %d" % LEVELS)
    if args.nodes < 0 or args.params < 0:
        parser.error("--nodes and --params must not be negative")
    Generator(args).run()


if __name__ == "__main__":
    main()
