NAME          FIXED
ROWS
 N  COST
 L  LIM 1
 G  LIM 2
COLUMNS
    X ONE     COST                1.   LIM 1               1.
    X ONE     LIM 2               1.
    X TWO     COST                2.   LIM 1               1.
RHS
    RHS       LIM 1               4.   LIM 2               1.
BOUNDS
 UP BND       X TWO               3.
ENDATA
