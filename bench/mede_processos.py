#!/usr/bin/env python3
"""mede_processos: what each round of a load driver (bench_carga_*) costs the named programs.

   mede_processos.py --processo legado/morvosafra [--processo legado/linkor ...] -- \
       bench/bench_carga_safra --segundos 5 --cpus-tilbex 0,1 --cpus-modulo 2,3 --cpus-carga 4,5

Runs the driver, and as soon as a program whose file's path ends with a given name starts
(one that ran before the driver does not count; each one the driver starts counts, as when a
round runs on a root of its own with its programs started anew), counts its processor time, system calls,
fdatasync calls and context switches with `perf stat -p` every quarter second. Each round line of the driver ("<name>: conexoes=...
requisicoes=N duracao=Ds ...") closes a round of D seconds; what the program spent in the
quarter seconds inside it, over N, is that round's cost a request. Prints the driver's output
and then a line per program and round. Needs perf and the right to trace (root).
"""
import os
import re
import subprocess
import sys
import threading
import time

EVENTOS = ["task-clock", "context-switches", "raw_syscalls:sys_enter",
           "syscalls:sys_enter_fdatasync"]
INTERVALO_MS = 250
RODADA = re.compile(r"^(.*): conexoes=\d+ requisicoes=(\d+) duracao=([\d.]+)s")


def acha_processos(nome, exceto):
    """The pids of the processes whose program file's path ends with nome."""
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) in exceto:
            continue
        try:
            programa = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if programa.endswith("/" + nome):
            pids.append(int(pid))
    return pids


class Contador:
    """perf stat -I over one process; samples[i] = (epoch end of the interval, {event: value})."""

    def __init__(self, nome):
        self.nome = nome
        self.amostras = []
        self.perf = None

    def segue(self, pid):
        inicio = time.time()
        self.perf = subprocess.Popen(
            ["perf", "stat", "-x,", "-I", str(INTERVALO_MS), "-e", ",".join(EVENTOS),
             "-p", str(pid)], stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        atual, tempo = {}, None
        for linha in self.perf.stderr:
            campos = linha.strip().split(",")
            if len(campos) < 4:
                continue
            try:
                t = float(campos[0])
                valor = float(campos[1])
            except ValueError:
                continue
            if tempo is not None and t != tempo:
                self.amostras.append((inicio + tempo, atual))
                atual = {}
            tempo = t
            atual[campos[3]] = valor
        if tempo is not None:
            self.amostras.append((inicio + tempo, atual))

    def soma(self, de, ate):
        total = {e: 0.0 for e in EVENTOS}
        for fim, valores in self.amostras:
            if de + INTERVALO_MS / 1000.0 <= fim <= ate:
                for e in EVENTOS:
                    total[e] += valores.get(e, 0.0)
        return total


def main():
    args = sys.argv[1:]
    nomes = []
    while len(args) >= 2 and args[0] == "--processo":
        nomes.append(args[1])
        args = args[2:]
    if not nomes or not args or args[0] != "--" or len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    antes = {int(p) for p in os.listdir("/proc") if p.isdigit()}
    driver = subprocess.Popen(args[1:], stdout=subprocess.PIPE, text=True, bufsize=1,
                              env=dict(os.environ, PYTHONUNBUFFERED="1"))
    contadores = {n: [] for n in nomes}  # a Contador for each process of the name
    seguidos = set()
    linhas = []  # (epoch, text)

    def procura():
        while driver.poll() is None:
            for nome, lista in contadores.items():
                for pid in acha_processos(nome, antes | seguidos | {driver.pid}):
                    seguidos.add(pid)
                    c = Contador(nome)
                    lista.append(c)
                    threading.Thread(target=c.segue, args=(pid,), daemon=True).start()
            time.sleep(0.05)

    threading.Thread(target=procura, daemon=True).start()
    for linha in driver.stdout:
        linhas.append((time.time(), linha.rstrip("\n")))
        print(linha, end="", flush=True)
    rc = driver.wait()
    for lista in contadores.values():
        for c in lista:
            if c.perf:
                c.perf.wait()
    time.sleep(0.2)
    print()
    print(f"{'program':24} {'round':36} {'cpu us/req':>10} {'syscalls':>9} {'fdatasync':>9} "
          f"{'ctxsw':>7}  (a request)")
    for quando, texto in linhas:
        m = RODADA.match(texto)
        if not m:
            continue
        rodada, n, duracao = m.group(1), int(m.group(2)), float(m.group(3))
        if n == 0:
            continue
        for nome, lista in contadores.items():
            s = {e: 0.0 for e in EVENTOS}
            for c in lista:
                for e, v in c.soma(quando - duracao, quando).items():
                    s[e] += v
            if s["task-clock"] == 0:
                continue
            print(f"{nome:24} {rodada[:36]:36} {s['task-clock'] * 1000 / n:10.1f} "
                  f"{s['raw_syscalls:sys_enter'] / n:9.2f} "
                  f"{s['syscalls:sys_enter_fdatasync'] / n:9.2f} "
                  f"{s['context-switches'] / n:7.2f}")
    return rc


if __name__ == "__main__":
    sys.exit(main())
