//Two demes that split, with migration
2
//Population effective sizes (number of genes)
N0
N1
//Sample sizes
16
16
//Growth rates
0
0
//Number of migration matrices
2
//Migration matrix 0
0 MIG01
MIG10 0
//Migration matrix 1
0 0
0 0
//historical event: time, source, sink, migrants, new size, new growth rate, migr. matrix
1 historical event
TDIV 1 0 1 RESIZE 0 1
//Number of independent loci [chromosomes]
1 0
//Per chromosome: number of linkage blocks
1
//per Block: data type, num loci, rec. rate and mut rate + optional parameters
FREQ 1 0 2.5e-8
