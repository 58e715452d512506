#!/usr/bin/env python3
"""Chebyshev coefficients of relax::vm::j0 (relax/common/vecmath.h), computed
at 40 digits with mpmath's besselj and bessely and printed as C++ hex doubles.

  |x| <= 8:  J0(x) = sum c_k T_k(u),  u = x^2/32 - 1
  |x| > 8:   J0(x) = sqrt(2/(pi x)) (P0 cos(x - pi/4) - Q0 sin(x - pi/4)),
             P0 - 1 = sum p_k T_k(v),  x Q0 = sum q_k T_k(v),  v = 128/x^2 - 1
where P0, Q0 are the Hankel amplitudes, obtained exactly from J0 and Y0:
  P0 = sqrt(pi x/2) (J0 cos chi + Y0 sin chi),
  Q0 = sqrt(pi x/2) (Y0 cos chi - J0 sin chi),  chi = x - pi/4.
Coefficients by interpolation at 40 Chebyshev points of the first kind; the
printed ones are those above 2^-60 of the function's size.
"""
import mpmath as mp

mp.mp.dps = 40
N = 40


def cheb(f):
    xs = [mp.cos(mp.pi * (k + mp.mpf(1) / 2) / N) for k in range(N)]
    fs = [f(x) for x in xs]
    c = [2 * mp.fsum(fs[k] * mp.cos(mp.pi * j * (k + mp.mpf(1) / 2) / N) for k in range(N)) / N for j in range(N)]
    c[0] /= 2
    return c


def hankel(x):
    chi = x - mp.pi / 4
    J, Y = mp.besselj(0, x), mp.bessely(0, x)
    k = mp.sqrt(mp.pi * x / 2)
    return k * (J * mp.cos(chi) + Y * mp.sin(chi)), k * (Y * mp.cos(chi) - J * mp.sin(chi))


def xlarge(v):
    return 8 / mp.sqrt((v + 1) / 2)


small = cheb(lambda u: mp.besselj(0, 8 * mp.sqrt((u + 1) / 2)))
p = cheb(lambda v: hankel(xlarge(v))[0] - 1)
q = cheb(lambda v: hankel(xlarge(v))[1] * xlarge(v))


def show(name, c, size):
    keep = [v for v in c if abs(v) > size * mp.mpf(2) ** -60]
    n = max(i for i, v in enumerate(c) if abs(v) > size * mp.mpf(2) ** -60) + 1
    print(f"{name}[{n}] = {{")
    for v in c[:n]:
        print(f"    {float(v).hex()},  // {mp.nstr(v, 20)}")
    print("};")


show("kJ0Small", small, 1)
show("kJ0P", p, 1)
show("kJ0Q", q, 1)
