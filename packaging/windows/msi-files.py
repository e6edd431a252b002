#!/usr/bin/env python3
"""Writes the WiX fragment of the program's files: every file under the
staging folder (the portable zip's), one component each, in the folder tree
under INSTALLDIR, all in the component group ProgramFiles.

    msi-files.py STAGING_FOLDER > files.wxs

The files' sources are STAGING_FOLDER/…, as given: wixl takes relative
paths (from the folder it runs in) and no full ones.

Each name gives the same identifiers and component GUID in every build (a
GUID derived from the file's path), so that Windows Installer sees one
component per file across versions and an upgrade replaces it in place.
"""
import hashlib
import os
import sys
import uuid
from xml.sax.saxutils import quoteattr

# Any fixed name space: the GUIDs only need to be the same from build to build.
NAMESPACE = uuid.UUID("6dc0e4f1-f742-4a71-8952-887fc950cde1")


def ident(kind, relative):
    return kind + hashlib.sha1(relative.encode("utf-8")).hexdigest()[:24].upper()


def main():
    stage = sys.argv[1]
    tree = {}  # folder (relative, "" for the top) -> [file names]
    for root, folders, files in os.walk(stage):
        folders.sort()
        relative = os.path.relpath(root, stage)
        tree[("" if relative == "." else relative.replace(os.sep, "/"))] = sorted(files)
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
           '  <Fragment>']
    refs = []

    def emit(folder, depth):
        pad = "  " * depth
        for name in tree[folder]:
            relative = f"{folder}/{name}" if folder else name
            component = ident("cmp", relative)
            refs.append(component)
            guid = str(uuid.uuid5(NAMESPACE, relative.lower())).upper()
            source = f"{stage}/{relative}"
            out.append(f'{pad}<Component Id="{component}" Guid="{guid}" Win64="yes">')
            out.append(f'{pad}  <File Id="{ident("fil", relative)}" Name={quoteattr(name)} '
                       f'Source={quoteattr(source)} KeyPath="yes"/>')
            out.append(f'{pad}</Component>')
        for sub in sorted(f for f in tree if f and os.path.dirname(f) == folder):
            out.append(f'{pad}<Directory Id="{ident("dir", sub)}" Name={quoteattr(os.path.basename(sub))}>')
            emit(sub, depth + 1)
            out.append(f'{pad}</Directory>')

    out.append('    <DirectoryRef Id="INSTALLDIR">')
    emit("", 3)
    out.append('    </DirectoryRef>')
    out.append('    <ComponentGroup Id="ProgramFiles">')
    out.extend(f'      <ComponentRef Id="{c}"/>' for c in refs)
    out.append('    </ComponentGroup>')
    out.append('  </Fragment>')
    out.append('</Wix>')
    print("\n".join(out))


main()
