#!/usr/bin/env python3
"""Checks Kubernetes manifests offline against the API's own models.

Each YAML document is matched with its model in Debian's python3-kubernetes
(apiVersion and kind), every member name checked against the model's fields
(an unknown one is refused, as `kubectl apply --validate=strict` would), every
value against the field's type, and the document deserialised by the client,
which refuses missing required fields. A KubeSchedulerConfiguration (inside a
ConfigMap or on its own) is checked against the documented fields of
kubescheduler.config.k8s.io/v1. Prints one line per fault; exits 1 on any.

    check_manifests.py FILE...    (- reads standard input)
"""
import datetime
import json
import re
import sys

import kubernetes.client
import yaml

MODELS = kubernetes.client.models

# kubescheduler.config.k8s.io/v1, as documented: each object's fields and types.
SCHEDULER_CONFIG = {
    "KubeSchedulerConfiguration": {
        "apiVersion": str, "kind": str, "parallelism": int, "leaderElection": "LeaderElection",
        "clientConnection": "ClientConnection", "enableProfiling": bool,
        "enableContentionProfiling": bool, "percentageOfNodesToScore": int,
        "podInitialBackoffSeconds": int, "podMaxBackoffSeconds": int,
        "profiles": ["Profile"], "extenders": ["Extender"], "delayCacheUntilActive": bool,
    },
    "LeaderElection": {
        "leaderElect": bool, "leaseDuration": "duration", "renewDeadline": "duration",
        "retryPeriod": "duration", "resourceLock": str, "resourceName": str,
        "resourceNamespace": str,
    },
    "ClientConnection": {
        "kubeconfig": str, "acceptContentTypes": str, "contentType": str, "qps": float,
        "burst": int,
    },
    "Profile": {
        "schedulerName": str, "percentageOfNodesToScore": int, "plugins": dict,
        "pluginConfig": list,
    },
    "Extender": {
        "urlPrefix": str, "filterVerb": str, "preemptVerb": str, "prioritizeVerb": str,
        "weight": int, "bindVerb": str, "enableHTTPS": bool, "tlsConfig": dict,
        "httpTimeout": "duration", "nodeCacheCapable": bool, "managedResources": list,
        "ignorable": bool,
    },
}
DURATION = re.compile(r"^(\d+(\.\d+)?(ns|us|µs|ms|s|m|h))+$")

faults = []


def fault(path, what):
    faults.append(f"{path}: {what}")


def check_scheduler_config(value, kind, path):
    if isinstance(kind, list):
        if not isinstance(value, list):
            return fault(path, "not a list")
        for i, item in enumerate(value):
            check_scheduler_config(item, kind[0], f"{path}[{i}]")
        return
    if kind == "duration":
        if not isinstance(value, str) or not DURATION.match(value):
            fault(path, f"not a duration: {value!r}")
        return
    if isinstance(kind, str):
        fields = SCHEDULER_CONFIG[kind]
        if not isinstance(value, dict):
            return fault(path, "not an object")
        for key, item in value.items():
            if key not in fields:
                fault(f"{path}.{key}", f"not a field of {kind}")
            else:
                check_scheduler_config(item, fields[key], f"{path}.{key}")
        return
    ok = isinstance(value, kind) and not (kind is int and isinstance(value, bool))
    if kind is float:
        ok = isinstance(value, (int, float)) and not isinstance(value, bool)
    if not ok:
        fault(path, f"not a {kind.__name__}: {value!r}")


def check(value, type_name, path, quantity=False):
    """Member names and value types of `value` against the client's type string."""
    if value is None:
        return
    m = re.match(r"^list\[(.*)\]$", type_name)
    if m:
        if not isinstance(value, list):
            return fault(path, "not a list")
        for i, item in enumerate(value):
            check(item, m.group(1), f"{path}[{i}]")
        return
    m = re.match(r"^dict\(str, (.*)\)$", type_name)
    if m:
        if not isinstance(value, dict):
            return fault(path, "not an object")
        for key, item in value.items():
            check(item, m.group(1), f"{path}.{key}", quantity)
        return
    if type_name == "object":  # IntOrString, RawExtension ...
        return
    if type_name == "str":
        # Quantities may be written as numbers.
        if not (isinstance(value, str) or (quantity and isinstance(value, (int, float)))):
            fault(path, f"not a string: {value!r}")
        return
    if type_name in ("int", "float"):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            fault(path, f"not a number: {value!r}")
        return
    if type_name == "bool":
        if not isinstance(value, bool):
            fault(path, f"not a boolean: {value!r}")
        return
    if type_name in ("datetime", "date"):
        return
    cls = getattr(MODELS, type_name, None)
    if cls is None:
        return fault(path, f"no model {type_name}")
    if not isinstance(value, dict):
        return fault(path, f"not an object ({type_name})")
    fields = {json_name: attr for attr, json_name in cls.attribute_map.items()}
    for key, item in value.items():
        attr = fields.get(key)
        if attr is None:
            fault(f"{path}.{key}", f"unknown field of {type_name}")
            continue
        check(item, cls.openapi_types[attr], f"{path}.{key}",
              type_name == "V1ResourceRequirements")


def model_name(doc):
    group_version = doc.get("apiVersion", "")
    version = group_version.split("/")[-1]
    return version[0].upper() + version[1:] + doc.get("kind", "")


def check_document(doc, where):
    if doc.get("kind") == "KubeSchedulerConfiguration":
        if doc.get("apiVersion") != "kubescheduler.config.k8s.io/v1":
            fault(where, "not kubescheduler.config.k8s.io/v1")
        check_scheduler_config(doc, "KubeSchedulerConfiguration", where)
        return
    name = model_name(doc)
    if not hasattr(MODELS, name):
        return fault(where, f"no model for {doc.get('apiVersion')} {doc.get('kind')}")
    check(doc, name, where)
    client = kubernetes.client.ApiClient()

    class Response:
        data = json.dumps(doc, default=str)

    try:
        client.deserialize(Response(), name)
    except (ValueError, TypeError) as e:
        fault(where, f"the client refuses it: {e}")
    if doc.get("kind") == "ConfigMap":
        for key, text in (doc.get("data") or {}).items():
            for inner in yaml.safe_load_all(text):
                if isinstance(inner, dict) and inner.get("kind") == "KubeSchedulerConfiguration":
                    check_document(inner, f"{where}.data.{key}")


def main(paths):
    for path in paths:
        text = sys.stdin.read() if path == "-" else open(path, encoding="utf-8").read()
        for i, doc in enumerate(yaml.safe_load_all(text)):
            if doc is None:
                continue
            check_document(doc, f"{path}#{i}")
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
