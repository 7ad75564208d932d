-- A field of an object stepped 1e7 times under a local loop counter, as bench/VM_bench.cpp runs
-- it on an instance's variable.
local self = {count = 0}
local i = 0
while i < 10000000 do
  self.count = self.count + 1
  i = i + 1
end
print(self.count)
