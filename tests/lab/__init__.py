"""The end-to-end lab: stations in network namespaces (lan) and the real
klient in an X server of its own, driven as a user drives it (desktop).
Shared by the end-to-end tests, the benchmarks and the helper scripts,
which find it through PYTHONPATH=tests."""
