#!/usr/bin/env python3
"""Reads the NEXUS tree files of a velmora run with a real NEXUS reader
(DendroPy) and checks them against the other files of the run.

Usage: check_nexus_trees.py <velmora binary>

Installs python3-dendropy with apt-get when it is missing; when it cannot be
had, says so and exits with 77, which CTest reports as a skipped test.

Checks, for a model of two demes with migration and growth, under the
infinite-site model (-I: one site per mutation):
  - both files parse as NEXUS tree blocks, one tree per chromosome and
    replicate, named as the run names them, over the sampled genes;
  - the trees with lengths in generations are ultrametric (all genes sampled
    at present) and their root age is the MRCA age of the MRCA record file;
  - the tree with numbers of mutations has the same topology, integer branch
    labels, and adds up to the number of sites of its chromosome in the
    project's polymorphic-site report.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

MODEL = """//Number of population samples (demes)
2
//Population effective sizes (number of genes)
2000
1000
//Sample sizes
5
3
//Growth rates
0.0002
0
//Number of migration matrices
1
//Migration matrix 0
0 0.0005
0.0002 0
//Historical events
0 historical events
//Number of independent loci [chromosomes]
4 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate and mut rate + optional parameters
DNA 500 0 1e-5 0.33
"""
REPLICATES = 3
CHROMOSOMES = 4
LEAVES = {"1.1", "2.1", "3.1", "4.1", "5.1", "6.2", "7.2", "8.2"}


def import_dendropy():
    try:
        import dendropy  # noqa: F401
        return True
    except ImportError:
        pass
    if shutil.which("apt-get") is None or os.geteuid() != 0:
        return False
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "install", "-y", "python3-dendropy"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    if subprocess.run(["python3", "-c", "import dendropy"], stderr=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["apt-get", "update"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        subprocess.run(["apt-get", "install", "-y", "python3-dendropy"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    try:
        import site
        import importlib
        importlib.invalidate_caches()
        for path in site.getsitepackages() + ["/usr/lib/python3/dist-packages"]:
            if path not in sys.path:
                sys.path.append(path)
        import dendropy  # noqa: F401
        return True
    except ImportError:
        return False


def sites_per_chromosome(project_text):
    counts = {}
    for match in re.finditer(r"^# (\d+) polymorphic positions on chromosome (\d+)$", project_text, re.M):
        counts[int(match.group(2))] = int(match.group(1))
    return [counts[c] for c in sorted(counts)]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    if not import_dendropy():
        print("SKIPPED: python3-dendropy is not installed and could not be installed")
        return SKIP
    import dendropy
    from dendropy.calculate import treecompare

    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="vlm_nexus_") as folder:
        with open(os.path.join(folder, "m.par"), "w") as f:
            f.write(MODEL)
        run = subprocess.run([binary, "-i", "m.par", "-n", str(REPLICATES), "-r", "9", "-B", "3", "-q", "-I", "-T",
                              "--recordMRCA"], cwd=folder, capture_output=True, text=True)
        if run.returncode != 0:
            print("velmora failed:", run.stderr)
            return 1
        out = os.path.join(folder, "m")
        taxa = dendropy.TaxonNamespace()
        true_trees = dendropy.TreeList.get(path=os.path.join(out, "m_1_true_trees.trees"), schema="nexus",
                                           taxon_namespace=taxa, preserve_underscores=True)
        mut_trees = dendropy.TreeList.get(path=os.path.join(out, "m_1_mut_trees.trees"), schema="nexus",
                                          taxon_namespace=taxa, preserve_underscores=True)
        check(len(true_trees) == REPLICATES * CHROMOSOMES, "%d trees with lengths in generations" % len(true_trees))
        check(len(mut_trees) == REPLICATES * CHROMOSOMES, "%d trees with numbers of mutations" % len(mut_trees))

        mrca_rows = [line.split("\t") for line in open(os.path.join(out, "m_mrca.txt")).read().splitlines()
                     if re.match(r"^\d+\t", line)]
        check(len(mrca_rows) == REPLICATES * CHROMOSOMES, "%d MRCA rows" % len(mrca_rows))

        for index, (gen_tree, mut_tree) in enumerate(zip(true_trees, mut_trees)):
            replicate = index // CHROMOSOMES + 1
            chromosome = index % CHROMOSOMES
            where = "replicate %d chromosome %d" % (replicate, chromosome + 1)
            check(gen_tree.label == "NumGen_tree_%d_1_pos_0" % replicate, where + ": name " + str(gen_tree.label))
            check(mut_tree.label == "NumMut_tree_%d_1_pos_0" % replicate, where + ": name " + str(mut_tree.label))
            labels = {leaf.taxon.label for leaf in gen_tree.leaf_node_iter()}
            check(labels == LEAVES, where + ": leaves " + str(sorted(labels)))
            depths = [leaf.distance_from_root() for leaf in gen_tree.leaf_node_iter()]
            height = max(depths)
            check(height - min(depths) < 1e-4, where + ": not ultrametric")
            age = float(mrca_rows[index][3])
            check(abs(age - height) <= 1e-5 * height + 1e-4, where + ": root age %g, MRCA record %g" % (height, age))
            lengths = [edge.length for edge in mut_tree.postorder_edge_iter() if edge.length is not None]
            check(all(float(x).is_integer() and x >= 0 for x in lengths), where + ": mutation counts")
            project = open(os.path.join(out, "m_1_%d.tvp" % replicate)).read()
            sites = sites_per_chromosome(project)[chromosome]
            check(sum(lengths) == sites, where + ": %g mutations for %d sites" % (sum(lengths), sites))
            check(int(mrca_rows[index][5]) == sites, where + ": MRCA row mutations")
            gen_tree.encode_bipartitions()
            mut_tree.encode_bipartitions()
            check(treecompare.symmetric_difference(gen_tree, mut_tree, is_bipartitions_updated=True) == 0,
                  where + ": the two files show different topologies")

    for failure in failures:
        print("FAILED:", failure)
    print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
