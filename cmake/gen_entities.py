"""Writes the HTML standard's named character references as a C++ table.

The data is Python's html.entities.html5, the standard's own list: keys ending in ';'
are the ordinary forms, keys without it the legacy ones that may stand without ';'.
"""
import sys
from html.entities import html5


def cxx_string(text):
    return '"' + ''.join('\\x%02x' % b for b in text.encode('utf-8')) + '"'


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
        out.write('}  // namespace dabori\n')


if __name__ == '__main__':
    main(sys.argv[1])
