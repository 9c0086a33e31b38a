NAME t
OBJSENSE MAX
ROWS
 N o
 L c
 L d
COLUMNS
    MARKER                 'MARKER'                 'INTORG'
 x c 1 o 2
    MARKER                 'MARKER'                 'INTEND'
 y d -1.5e3
RHS
 R c 4 o 1
RANGES
 R c 2
BOUNDS
 BV B x
 MI B y
 UP B y 4
QUADOBJ
 x y 1
QCMATRIX c
 x x 1
 x y 2
QCMATRIX d
 y y 3
ENDATA
