"""Writes the HTML standard's named character references as a C++ table.

The data is Python's html.entities.html5, the standard's own list: keys ending in ';'
are the ordinary forms, keys without it the legacy ones that may stand without ';'.
Beside it goes the standard's replacement of numeric references to C1 controls, which
is windows-1252 with its five unassigned bytes left as they are.
"""
import sys
from html.entities import html5


def cxx_string(text):
    return '"' + ''.join('\\x%02x' % b for b in text.encode('utf-8')) + '"'


def windows_1252(byte):
    try:
        return ord(bytes([byte]).decode('cp1252'))
    except UnicodeDecodeError:
        return byte


def main(out_path):
    rows = sorted(html5.items())
    with open(out_path, 'w', encoding='utf-8') as out:
        out.write('// Generated at build time; do not edit.\n')
        out.write('#include "app/subtitle/html_entities.h"\n\n')
        out.write('namespace dabori {\n\n')
        out.write('const NamedReference NAMED_REFERENCES[] = {\n')
        for name, value in rows:
            out.write('    {%s, %s},\n' % (cxx_string(name), cxx_string(value)))
        out.write('};\n\n')
        out.write('const std::size_t NAMED_REFERENCE_COUNT = %d;\n\n' % len(rows))
        out.write('const char32_t C1_REPLACEMENTS[32] = {\n')
        for byte in range(0x80, 0xA0):
            out.write('    0x%04x,\n' % windows_1252(byte))
        out.write('};\n\n')
        out.write('}  // namespace dabori\n')


if __name__ == '__main__':
    main(sys.argv[1])
