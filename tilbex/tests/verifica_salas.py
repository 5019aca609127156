#!/usr/bin/env python3
"""Lists the includes of Tilbex's units that climb the room order, and the calls of POSIX
descriptor and socket functions outside the bottom room (the system layer, which every other
room goes through for them), and fails when there is one.

    verifica_salas.py SRC --salas ROOM... --comuns HEADER... --teto-comuns ROOM

SRC is tilbex/src: its rooms are the folders named by --salas, from the bottom up; the units on
top of SRC itself rank above every room. A unit may include a header of its own room or of a
room below. The shared headers (--comuns) may be included from any room, and include nothing
above the room --teto-comuns. Includes are plain file names, so every header name must be unique
in SRC; a header that is not in SRC (runtime, platform, system) is not Tilbex's and is skipped.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')

# Descriptor and socket calls of POSIX; a plain or "::"-qualified call, not a member nor another
# namespace's function. (Directory streams that the system layer opened are read where used.)
POSIX = ("open openat creat close read write pread pwrite lseek fstat fsync fdatasync ftruncate "
         "unlink unlinkat rename renameat mkdir rmdir dup dup2 pipe fcntl socket bind listen "
         "accept accept4 connect recv recvfrom send sendto shutdown setsockopt getsockopt select "
         "poll").split()
CHAMADA_POSIX = re.compile(r'(?:(?<![\w.>:])|(?<![\w:])::)(' + '|'.join(POSIX) + r')\s*\(')


def codigo_sem_comentarios(f):
    """(line number, code) of each line, without comments and the contents of literals."""
    em_comentario = False
    for numero, linha in enumerate(f, 1):
        texto = re.sub(r'"(?:\\.|[^"\\])*"', '""', linha)
        texto = re.sub(r"'(?:\\.|[^'\\])'", "''", texto)
        if em_comentario:
            if "*/" not in texto:
                continue
            texto = texto.split("*/", 1)[1]
            em_comentario = False
        texto = re.sub(r"/\*.*?\*/", "", texto)
        if "/*" in texto:
            texto = texto.split("/*", 1)[0]
            em_comentario = True
        yield numero, texto.split("//", 1)[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("src")
    parser.add_argument("--salas", nargs="+", required=True)
    parser.add_argument("--comuns", nargs="*", default=[])
    parser.add_argument("--teto-comuns", required=True)
    args = parser.parse_args()

    rank = {sala: i for i, sala in enumerate(args.salas)}
    topo = len(args.salas)  # the units on top of src/
    erros = []

    # Each source and header of src/, with the room it sits in.
    arquivos = []  # (path relative to src, rank)
    for pasta, _, nomes in os.walk(args.src):
        relativa = os.path.relpath(pasta, args.src)
        fontes = sorted(n for n in nomes if n.endswith((".cpp", ".c", ".h")))
        if not fontes:
            continue
        if relativa == ".":
            nivel = topo
        elif relativa in rank:
            nivel = rank[relativa]
        else:
            erros.append(f"{relativa}/: not a room (rooms: {' '.join(args.salas)})")
            continue
        for nome in fontes:
            arquivos.append((os.path.normpath(os.path.join(relativa, nome)), nivel))

    sala_do_header = {}
    for caminho, nivel in arquivos:
        nome = os.path.basename(caminho)
        if not nome.endswith(".h"):
            continue
        if nome in sala_do_header:
            erros.append(f"{caminho}: a second {nome} (includes are plain names)")
        sala_do_header[nome] = nivel

    def nome_sala(nivel):
        return args.salas[nivel] if nivel < topo else "src/"

    for caminho, nivel in sorted(arquivos):
        nome = os.path.basename(caminho)
        comum = nome in args.comuns
        limite = rank[args.teto_comuns] if comum else nivel
        with open(os.path.join(args.src, caminho), encoding="utf-8", errors="replace") as f:
            for numero, linha in enumerate(f, 1):
                m = INCLUDE.match(linha)
                if not m:
                    continue
                incluido = os.path.basename(m.group(1))
                if incluido not in sala_do_header:
                    continue
                if incluido in args.comuns:
                    continue
                alvo = sala_do_header[incluido]
                if alvo > limite:
                    teto = f"{args.teto_comuns}, the shared headers' ceiling" if comum else \
                        nome_sala(nivel)
                    erros.append(f"{caminho}:{numero}: {incluido} is in {nome_sala(alvo)}, "
                                 f"above {teto}")

    for caminho, nivel in sorted(arquivos):
        if nivel == 0:
            continue
        with open(os.path.join(args.src, caminho), encoding="utf-8", errors="replace") as f:
            for numero, codigo in codigo_sem_comentarios(f):
                for m in CHAMADA_POSIX.finditer(codigo):
                    erros.append(f"{caminho}:{numero}: {m.group(1)}() called outside "
                                 f"{args.salas[0]}/")

    for erro in erros:
        print(erro)
    if erros:
        print(f"{len(erros)} include(s) against the room order or system call(s) outside "
              f"{args.salas[0]}/")
        return 1
    print(f"{len(arquivos)} files of {len(args.salas)} rooms: no include climbs, no system call "
          f"outside {args.salas[0]}/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
