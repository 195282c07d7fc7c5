#!/usr/bin/python3
"""Start-up time and memory of the desktop program, under Xvfb.

    bench/desktop.py [BUILD]          (BUILD: the build folder, default build)

For each program, RIPETIZIONI starts in a fresh desktop session (Xvfb, its
own D-Bus session bus, an XEmbed tray) with a throw-away profile and the
web engine told to use no GPU, as the tests run it:
  - start: from the process start to the page's first answered command
    (the bridge marks it on the page's performance timeline as
    "tarvo-prima-risposta", for any page);
  - PSS: the memory of the process and all its children (the web engine's
    processes), once the page has answered its first overview (stato_app);
    also given per process (the program, the page's renderer, the engine's
    zygotes and helpers).
The yardstick, measured in the same run, is the host with a fake program
logic and the same test page (tests/ospite_prova): the bare stack of Qt,
the web engine and the bridge. Medians are printed, with the ratio of each
program to the yardstick. Goals: start under 0.6 s, PSS under 260 MB.
PSS needs root for the program, which forbids others to read its memory.
"""

import os
import statistics
import sys
import time

QUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(QUI, "..", "tests", "ospite_qt"))

from sessione import Programma, Sessione, attendi, discendenti  # noqa: E402

RIPETIZIONI = 5


def tipo_processo(pid, radice):
    """What a process of the program is: "programma" for the program itself,
    else the web engine's --type (a zygote without its sandbox apart)."""
    if pid == radice:
        return "programma"
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        # The engine's processes rewrite their command line as one string.
        parole = f.read().replace(b"\0", b" ").decode(errors="replace").split()
    tipo = next((p[len("--type="):] for p in parole if p.startswith("--type=")), "altro")
    if tipo == "zygote" and "--no-zygote-sandbox" in parole:
        tipo = "zygote senza sandbox"
    if tipo == "utility":
        tipo += " " + next((p.split("=", 1)[1] for p in parole if p.startswith("--utility-sub-type=")), "")
    return tipo


def pss_kib(pid):
    """{process kind: PSS in KiB} of the program and its children, or None."""
    per_tipo = {}
    for p in discendenti(pid):
        try:
            tipo = tipo_processo(p, pid)
            with open("/proc/%d/smaps_rollup" % p) as f:
                for riga in f:
                    if riga.startswith("Pss:"):
                        per_tipo[tipo] = per_tipo.get(tipo, 0) + int(riga.split()[1])
        except OSError:
            return None
    return per_tipo


def misura(programma, ambiente=None):
    """(start in s or None, {process kind: PSS in KiB} or None) of one start
    of programma; ambiente: variables added to the session's."""
    with Sessione("bench") as s:
        s.avvia_trayer()
        amb = {"TARVO_STATO": os.path.join(s.cartella, "stato"), "TARVO_CONFIG": os.path.join(s.cartella, "config.json")}
        amb.update(ambiente or {})
        inizio = time.time()
        p = Programma(s, [programma], amb)
        p.pagina(60)
        segno = "performance.getEntriesByName('tarvo-prima-risposta')"
        istante = attendi(lambda: p.valuta("%s.length ? performance.timeOrigin + %s[0].startTime : null"
                                           % (segno, segno)), 30, cosa="la prima risposta")
        avvio = istante / 1000.0 - inizio
        # The overview's command, as the page asks for it; then the memory.
        p.invoca("stato_app")
        time.sleep(1.0)  # the engine's processes settle after the first paint; nothing to poll
        memoria = pss_kib(p.pid)
        s.ferma(p.processo)
        return avvio, memoria


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    programmi = [
        ("metro: host, logica finta", os.path.join(build, "tests", "ospite_prova")),
        ("tarvo, pagina di prova", os.path.join(build, "tests", "tarvo_pagina_prova")),
    ]
    if os.path.exists(os.path.join(QUI, "..", "ui", "index.html")):
        programmi.append(("tarvo, la sua pagina", os.path.join(build, "tarvo")))
    risultati = {}
    for _ in range(RIPETIZIONI):
        for nome, programma in programmi:  # alternated: all see the same machine load
            risultati.setdefault(nome, []).append(misura(programma))

    def mediana(valori):
        valori = [v for v in valori if v is not None]
        return statistics.median(valori) if valori else float("nan")

    print("%-28s %10s %10s %9s %8s" % ("programma", "avvio (s)", "PSS (MB)", "x avvio", "x PSS"))
    metro = None
    for nome, _ in programmi:
        avvio = mediana([a for a, _ in risultati[nome]])
        memoria = mediana([sum(m.values()) if m else None for _, m in risultati[nome]]) / 1024.0
        if metro is None:
            metro = (avvio, memoria)
        print("%-28s %10.3f %10.1f %9.2f %8.2f" % (nome, avvio, memoria, avvio / metro[0], memoria / metro[1]))
    print("obiettivi: avvio sotto 0.6 s, PSS sotto 260 MB")
    print()
    print("PSS per processo (MB, mediane):")
    tipi = sorted({t for nome, _ in programmi for _, m in risultati[nome] if m for t in m},
                  key=lambda t: (t != "programma", t))
    print("%-28s" % "" + "".join(" %21s" % t for t in tipi))
    for nome, _ in programmi:
        print("%-28s" % nome + "".join(
            " %21.1f" % (mediana([m.get(t, 0) if m else None for _, m in risultati[nome]]) / 1024.0) for t in tipi))


if __name__ == "__main__":
    main()
