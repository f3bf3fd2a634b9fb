#!/usr/bin/env python3
"""Builds vantor-core/src/models/hf_models.json from the facts in models.txt.

Only the facts are written by hand (name, maker, parameter count, context,
release date, use case, experts, sources, capabilities, default quantization,
and where the runtimes find the model: its Ollama tag, the name of its MLX
builds, the GGUF repository downloads take it from).
The size text and the memory figures are derived here, and every use-case text
is checked against the program's use-case filing rules before anything is
written.

Usage: scripts/catalog/generate.py [--check]   (--check: verify, write nothing)
"""

import datetime
import json
import re
import sys
from fractions import Fraction
from pathlib import Path

HERE = Path(__file__).resolve().parent
FACTS = HERE / "models.txt"
MODELS = HERE.parent.parent / "vantor-core" / "src" / "models"
OUTPUT = MODELS / "hf_models.json"
# The program's list of catalog fields: the keys, their order and their kinds.
FIELDS = MODELS / "catalog_fields.def"
FIELD_RE = re.compile(r"^VANTOR_CATALOG_FIELD\(\s*(\w+),\s*([^,]+?),\s*(\w+),\s*(\w+),\s*(\w+)\)",
                      re.MULTILINE)


def catalog_fields(path=FIELDS):
    """key -> (C++ type, presence, check, form), in the program's field order."""
    return {m.group(1): m.group(2, 3, 4, 5) for m in FIELD_RE.finditer(path.read_text())}


KEYS = catalog_fields()
# Whole-number document fields an option of the same name sets (num_layers=32 ...).
NUMBER_OPTIONS = {k for k, (t, _, _, form) in KEYS.items()
                  if form in ("Document", "Extra") and re.search(r"std::uint(32|64)_t", t)}

# Bytes per weight of each default quantization.
BYTES_PER_WEIGHT = {
    "Q4_K_M": Fraction(1, 2),
    "AWQ-4bit": Fraction(1, 2),
    "GPTQ-Int4": Fraction(1, 2),
    "mlx-4bit": Fraction(1, 2),
    "mlx-6bit": Fraction(3, 4),
    "Q6_K": Fraction(3, 4),
    "Q8_0": Fraction(1),
    "AWQ-8bit": Fraction(1),
    "GPTQ-Int8": Fraction(1),
    "mlx-8bit": Fraction(1),
    "BF16": Fraction(2),
    "F16": Fraction(2),
}

# Use-case codes: the category each text must be filed under, and its default text.
USE_CASES = {
    "gen": ("General", "General purpose text generation"),
    "chat": ("Chat", "Instruction following, chat"),
    "code": ("Coding", "Code generation and completion"),
    "reason": ("Reasoning", "Advanced reasoning, chain-of-thought"),
    "vision": ("Multimodal", "Multimodal, vision and text"),
    "embed": ("Embedding", "Text embeddings for semantic search"),
}

CAPABILITIES = {"v": "vision", "vision": "vision", "t": "tool_use", "tool": "tool_use"}

SIZE_UNITS = {"K": 10**3, "M": 10**6, "B": 10**9, "T": 10**12}

NAME_RE = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$")
# An Ollama model name with an optional tag, as `ollama pull` takes it.
OLLAMA_TAG_RE = re.compile(r"^[a-z0-9][a-z0-9._-]*(:[a-z0-9][a-z0-9._-]*)?$")
# A repository name without its owner.
REPO_NAME_RE = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]*$")


class FactError(Exception):
    pass


def classify_use_case(name, use_case):
    """The program's use-case filing rules; the first rule that holds decides."""
    nm, uc = name.lower(), use_case.lower()
    if "embedding" in uc or "embed" in nm or "bge" in nm:
        return "Embedding"
    if "code" in nm or "code" in uc:
        return "Coding"
    if "vision" in uc or "multimodal" in uc:
        return "Multimodal"
    if "reason" in uc or "chain-of-thought" in uc or "deepseek-r1" in nm:
        return "Reasoning"
    if "chat" in uc or "instruction" in uc:
        return "Chat"
    return "General"


def parse_count(text):
    """'8030261248', '7.24B', '350M', '1T' -> integer parameter count."""
    text = text.strip().replace("_", "")
    if text.isdigit():
        return int(text)
    m = re.fullmatch(r"(\d+(?:\.\d+)?)([KMBT])", text)
    if not m:
        raise FactError(f"bad parameter count {text!r}")
    return int(Fraction(m.group(1)) * SIZE_UNITS[m.group(2)])


def size_text(raw):
    """Human size text: one decimal in billions, whole millions or thousands below."""
    if raw >= 999_500_000:
        return f"{raw / 1e9:.1f}B"
    if raw >= 999_500:
        return f"{raw / 1e6:.0f}M"
    return f"{raw / 1e3:.0f}K"


def round1(x):
    """Rounds an exact fraction to one decimal, halves away from zero."""
    tenths = x * 10
    whole = int(tenths)
    if tenths - whole >= Fraction(1, 2):
        whole += 1
    return whole / 10


def memory_fields(raw, quant):
    w = Fraction(raw) * BYTES_PER_WEIGHT[quant] / 2**30
    return {
        "min_ram_gb": round1(w * Fraction(12, 10)),
        "recommended_ram_gb": round1(w * 2),
        "min_vram_gb": round1(w * Fraction(11, 10)),
    }


def model_format(quant):
    if quant.startswith("AWQ-"):
        return "awq"
    if quant.startswith("GPTQ-"):
        return "gptq"
    if quant.startswith("mlx-"):
        return "mlx"
    return None


def parse_date(text, today):
    if text == "-":
        return None
    try:
        d = datetime.date.fromisoformat(text)
    except ValueError:
        raise FactError(f"bad date {text!r}")
    if len(text) != 10 or d > today:
        raise FactError(f"date {text!r} not YYYY-MM-DD or in the future")
    return text


def parse_options(text):
    opts = {}
    for item in text.split():
        key, sep, value = item.partition("=")
        if not sep or not value:
            raise FactError(f"bad option {item!r}")
        if key in opts:
            raise FactError(f"option {key} given twice")
        opts[key] = value
    unknown = set(opts) - {"moe", "caps", "q", "gguf", "ollama", "mlx", "known-gguf", "arch"} - NUMBER_OPTIONS
    if unknown:
        raise FactError(f"unknown options {sorted(unknown)}")
    return opts


def build_entry(provider, fields, today):
    if len(fields) not in (5, 6):
        raise FactError("expected: name | params | context | date | use case [| options]")
    name, params, ctx, date, use = (f.strip() for f in fields[:5])
    opts = parse_options(fields[5] if len(fields) == 6 else "")
    if not NAME_RE.match(name):
        raise FactError(f"name {name!r} is not owner/name")
    raw = parse_count(params)
    context = int(ctx)
    if not 0 < context < 2**32:
        raise FactError(f"context {ctx!r} out of range")

    code, _, custom = use.partition(":")
    code = code.strip()
    if code not in USE_CASES:
        raise FactError(f"unknown use-case code {code!r}")
    intended, default_text = USE_CASES[code]
    use_case = custom.strip() or default_text
    filed = classify_use_case(name, use_case)
    if filed != intended:
        raise FactError(f"use case {use_case!r} files as {filed}, intended {intended}")

    quant = opts.get("q", "Q4_K_M")
    if quant not in BYTES_PER_WEIGHT:
        raise FactError(f"unknown quantization {quant!r}")

    entry = {
        "name": name,
        "provider": provider,
        "parameter_count": size_text(raw),
        "parameters_raw": raw,
    }
    mem = memory_fields(raw, quant)
    entry["min_ram_gb"] = mem["min_ram_gb"]
    entry["recommended_ram_gb"] = mem["recommended_ram_gb"]
    entry["min_vram_gb"] = mem["min_vram_gb"]
    entry["quantization"] = quant
    entry["context_length"] = context
    entry["use_case"] = use_case

    if "moe" in opts:
        parts = opts["moe"].split("/")
        if len(parts) != 3:
            raise FactError("moe=EXPERTS/ACTIVE_EXPERTS/ACTIVE_PARAMS")
        active_params = parse_count(parts[2])
        # Expert counts a maker does not publish stay out: -/-/3B.
        counted = parts[:2] != ["-", "-"]
        experts, active = (int(parts[0]), int(parts[1])) if counted else (1, 1)
        if not (0 < active <= experts and 0 < active_params < raw):
            raise FactError(f"implausible experts {opts['moe']!r}")
        entry["is_moe"] = True
        if counted:
            entry["num_experts"] = experts
            entry["active_experts"] = active
        entry["active_parameters"] = active_params

    release = parse_date(date, today)
    if release:
        entry["release_date"] = release

    if "gguf" in opts:
        sources = []
        for repo in opts["gguf"].split(","):
            if not NAME_RE.match(repo):
                raise FactError(f"GGUF source {repo!r} is not owner/name")
            sources.append({"repo": repo, "provider": repo.split("/")[0]})
        entry["gguf_sources"] = sources

    if "caps" in opts:
        caps = []
        for c in opts["caps"].split(","):
            if c not in CAPABILITIES:
                raise FactError(f"unknown capability {c!r}")
            if CAPABILITIES[c] not in caps:
                caps.append(CAPABILITIES[c])
        entry["capabilities"] = caps

    fmt = model_format(quant)
    if fmt:
        entry["format"] = fmt

    # Where the runtimes find the model; the program's record form leaves these out.
    if "ollama" in opts:
        if not OLLAMA_TAG_RE.match(opts["ollama"]):
            raise FactError(f"Ollama tag {opts['ollama']!r} is not name[:tag] in lower case")
        entry["ollama_tag"] = opts["ollama"]
    if "mlx" in opts:
        if not REPO_NAME_RE.match(opts["mlx"]):
            raise FactError(f"MLX name {opts['mlx']!r} is not a repository name")
        entry["mlx_name"] = opts["mlx"]
    if "known-gguf" in opts:
        if not NAME_RE.match(opts["known-gguf"]):
            raise FactError(f"GGUF repository {opts['known-gguf']!r} is not owner/name")
        entry["known_gguf_repo"] = opts["known-gguf"]
    if "arch" in opts:
        parts = opts["arch"].split("/")
        if len(parts) not in (3, 4) or not all(p.isdigit() and int(p) > 0 for p in parts):
            raise FactError("arch=LAYERS/KV_HEADS/HEAD_DIM[/SLIDING_WINDOW], positive integers")
        keys = ["num_layers", "num_kv_heads", "head_dim", "sliding_window"]
        for key, value in zip(keys, parts):
            entry[key] = int(value)
    for key in sorted(NUMBER_OPTIONS & set(opts)):
        if key in entry:
            raise FactError(f"{key} given twice")
        if not opts[key].isdigit() or (KEYS[key][2] == "Positive" and int(opts[key]) == 0):
            raise FactError(f"{key}={opts[key]!r} is not a whole number the field takes")
        entry[key] = int(opts[key])
    return in_field_order(entry)


def in_field_order(entry):
    """The entry's keys in the program's field order; a key it does not know is an error."""
    unknown = set(entry) - set(KEYS)
    if unknown:
        raise FactError(f"keys {sorted(unknown)} are not in {FIELDS.name}")
    return {k: entry[k] for k in KEYS if k in entry}


def short_name(name):
    return name.rsplit("/", 1)[-1].lower()


def load_facts(path, today):
    entries, names, provider = [], set(), None
    # short name -> (repository, line): `download NAME` finds a repository by
    # the model's short name, so one short name may name only one repository.
    known_gguf = {}
    errors = []
    for lineno, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("@"):
            provider = line[1:].strip()
            continue
        try:
            if provider is None:
                raise FactError("model line before any '@ Provider' line")
            entry = build_entry(provider, line.split("|"), today)
            if entry["name"].lower() in names:
                raise FactError(f"duplicate name {entry['name']}")
            names.add(entry["name"].lower())
            if "known_gguf_repo" in entry:
                short = short_name(entry["name"])
                repo, first = known_gguf.setdefault(short, (entry["known_gguf_repo"], lineno))
                if repo != entry["known_gguf_repo"]:
                    raise FactError(f"{short} downloads from {repo} on line {first}")
            entries.append(entry)
        except (FactError, ValueError) as e:
            errors.append(f"{path.name}:{lineno}: {e}")
    return entries, errors


def catalog_text(entries):
    """One compact entry per line: diffs stay per model, and the program parses
    no indentation on every start."""
    lines = (json.dumps(e, ensure_ascii=False, separators=(",", ":")) for e in entries)
    return "[\n" + ",\n".join(lines) + "\n]\n"


def summary(entries):
    quants = {}
    for e in entries:
        quants[e["quantization"]] = quants.get(e["quantization"], 0) + 1
    providers = {e["provider"] for e in entries}
    lines = [
        f"entries: {len(entries)}",
        f"providers: {len(providers)}",
        "quantizations: " + ", ".join(f"{q} {n}" for q, n in sorted(quants.items(), key=lambda x: -x[1])),
        f"mixture-of-experts: {sum(1 for e in entries if e.get('is_moe'))}",
        f"with gguf_sources: {sum(1 for e in entries if e.get('gguf_sources'))}",
        f"with release_date: {sum(1 for e in entries if 'release_date' in e)}",
        f"with ollama_tag: {sum(1 for e in entries if 'ollama_tag' in e)}",
        f"with mlx_name: {sum(1 for e in entries if 'mlx_name' in e)}",
        f"with known_gguf_repo: {sum(1 for e in entries if 'known_gguf_repo' in e)}",
    ]
    return "\n".join(lines)


def main(argv):
    check_only = "--check" in argv[1:]
    entries, errors = load_facts(FACTS, datetime.date.today())
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    text = catalog_text(entries)
    if check_only:
        current = OUTPUT.read_text(encoding="utf-8") if OUTPUT.exists() else ""
        if current != text:
            print(f"{OUTPUT} is out of date; run {Path(argv[0]).name}", file=sys.stderr)
            return 1
    else:
        OUTPUT.write_text(text, encoding="utf-8")
    print(summary(entries))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
