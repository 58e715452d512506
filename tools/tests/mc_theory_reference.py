# Independent reference values for tools/tests/mc_theory_test.cpp: the
# strong-collision dynamic function of a Gaussian field distribution whose
# components are cut at ±3·HW (HW = 5 G, TH = 1 µs), by another route than
# mc_theory's: the distribution of |B| (Gaussian radial density times the
# fraction of a sphere of radius r inside the cut cube, counted over 400 000
# Fibonacci-sphere directions), the static function 1/3 + 2/3⟨cos γ|B|t⟩ by
# the trapezoidal rule in r, and the renewal equation by the trapezoidal rule.
#
#   /usr/bin/python3 tools/tests/mc_theory_reference.py
import numpy as np

gam = 2 * np.pi * 0.01355342
sig, nu, a = 5.0, 1.0, 15.0
M = 400000
k = np.arange(M) + 0.5
z = 1 - 2 * k / M
ph = np.pi * (1 + 5**0.5) * k
s = np.sqrt(1 - z * z)
nmax = np.abs(np.stack([s * np.cos(ph), s * np.sin(ph), z], 1)).max(1)
r = np.linspace(0, 3 * np.sqrt(3) * sig, 6001)
frac = np.array([np.mean(nmax * rr <= a) for rr in r])
p = r**2 * np.exp(-r**2 / (2 * sig**2)) * frac
p /= np.trapz(p, r)
h = 0.002
t = np.arange(0, 8 + h / 2, h)
g = np.array([1 / 3 + 2 / 3 * np.trapz(p * np.cos(gam * r * tt), r) for tt in t])
K = np.exp(-nu * t) * g
G = np.zeros_like(t)
G[0] = 1
for i in range(1, len(t)):
    S = np.dot(K[1:i], G[i - 1:0:-1]) if i > 1 else 0.0
    G[i] = (K[i] + nu * h * (S + 0.5 * K[i] * G[0])) / (1 - 0.5 * nu * h * K[0])
for tt in (1.0, 2.5, 5.0, 7.5):
    i = int(round(tt / h))
    print(f"t = {tt}: g = {g[i]:.8f}, G = {G[i]:.8f}")
