#!/usr/bin/python3
"""Solves the instances bench_socp_bench writes (instance_<N>.txt in the given directory) with
cvxopt's conic solver (the Debian python3-cvxopt, hence /usr/bin/python3):
min sum t_i s.t. ||A_i x - b_i|| <= t_i. Prints time, iterations and objective per instance.
Run both sides with OMP_NUM_THREADS=1."""
import glob, os, sys, time
# One thread, as the library's side of the benchmark runs: a threaded BLAS on a shared machine
# spins against the other processes.
os.environ.setdefault('OMP_NUM_THREADS', '1')
os.environ.setdefault('OPENBLAS_NUM_THREADS', '1')
from cvxopt import matrix, solvers, spmatrix

def read(path):
    with open(path) as f:
        vals = f.read().split()
    n, N = int(vals[0]), int(vals[1])
    nums = [float(v) for v in vals[2:]]
    A = nums[:N * 2 * n]
    b = nums[N * 2 * n:]
    return n, N, A, b

def solve(n, N, A, b):
    nv = n + N
    c = matrix([0.0] * n + [1.0] * N)
    Gq, hq = [], []
    for i in range(N):
        # s = h - G z in the cone: s0 = t_i, s1..2 = A_i x - b_i
        I, J, V = [0], [n + i], [-1.0]
        for r in range(2):
            for j in range(n):
                I.append(1 + r); J.append(j); V.append(-A[(i * 2 + r) * n + j])
        Gq.append(spmatrix(V, I, J, (3, nv)))
        hq.append(matrix([0.0, -b[i * 2], -b[i * 2 + 1]]))
    solvers.options['show_progress'] = False
    t0 = time.perf_counter()
    sol = solvers.socp(c, Gq=Gq, hq=hq)
    return time.perf_counter() - t0, sol['iterations'], sol['primal objective'], sol['status']

def main():
    d = sys.argv[1] if len(sys.argv) > 1 else '.'
    files = sorted(glob.glob(os.path.join(d, 'instance_*.txt')),
                   key=lambda p: int(p.rsplit('_', 1)[1].split('.')[0]))
    print('%8s | cvxopt: iters seconds objective status' % 'cones')
    for p in files:
        n, N, A, b = read(p)
        secs, its, obj, st = solve(n, N, A, b)
        print('%8d | %5d %9.4f %13.8f %s' % (N, its, secs, obj, st))

if __name__ == '__main__':
    main()
